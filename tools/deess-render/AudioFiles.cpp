/*
 * Reads audio in blocks from a file or from memory and writes rendered audio to disk so that a
 * target changes only once its replacement is complete. A sink is opened, written in order and
 * then committed: samples pass through quantise (or go straight through as floats) to the format
 * writer, on through Borrowed to a PendingFile's hidden temporary, which commit renames over the
 * target. Open temporaries are also listed in a table shared by the whole process, so that a
 * signal handler can delete them. A PendingFile dropped without a commit takes its temporary with
 * it.
 */
#include "AudioFiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deess::render
{
namespace
{
// The temporary files open right now, where a signal handler can reach them without a lock.
std::array<std::atomic<const char*>, 256> pendingPaths {};

// Claims a free slot for path and returns its index, or -1 when all 256 are taken; the file is
// then written as usual, only out of the signal handler's reach. The table keeps the pointer and
// not a copy, so the text must stay put until forget clears the slot.
int remember (const char* path) noexcept
{
    for (size_t i = 0; i < pendingPaths.size(); ++i)
    {
        // Set afresh for each slot, because a failed exchange overwrites it with the pointer found
        // there.
        const char* none = nullptr;
        if (pendingPaths[i].compare_exchange_strong (none, path))
            return (int) i;
    }
    return -1;
}

// Runs inside a signal, so it keeps to lock-free loads and unlink, and neither allocates nor takes
// a lock.
extern "C" void removePendingAndStop (int signalNumber)
{
    for (auto& path : pendingPaths)
        if (const char* p = path.load())
            unlink (p);
    // With the default action back, raising the signal again ends the process by that signal, so
    // whoever started it sees an interrupt and not a normal exit.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
} // namespace

void removePendingFilesOnInterrupt()
{
    for (const int s : { SIGINT, SIGTERM, SIGHUP })
        std::signal (s, removePendingAndStop);
}

std::unique_ptr<FileSource> FileSource::open (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
    // Each cause is tested on its own so that the message can name it; a folder comes first
    // because existsAsFile is false for one too.
    if (file.isDirectory())
    {
        error = "cannot read " + name + ": it is a folder";
        return nullptr;
    }
    if (! file.existsAsFile())
    {
        error = "cannot read " + name + ": no such file";
        return nullptr;
    }
    if (! file.hasReadAccess())
    {
        error = "cannot read " + name + ": permission denied";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    // The framework's readers take a few kilobytes at a time: a buffer turns that into few reads.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
        std::make_unique<juce::BufferedInputStream> (file.createInputStream().release(), 1 << 18, true)));
    if (reader == nullptr)
    {
        error = "cannot read " + name + ": not a WAV, AIFF or FLAC file this program can decode";
        return nullptr;
    }
    if (reader->numChannels > 2)
    {
        error = name + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo can be rendered";
        return nullptr;
    }
    // Written as a negated comparison so that a rate of NaN is refused along with zero and
    // negative ones.
    if (reader->numChannels == 0 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
    {
        error = "cannot read " + name + ": it holds no usable audio";
        return nullptr;
    }
    // The constructor is private, which make_unique could not reach.
    return std::unique_ptr<FileSource> (new FileSource (std::move (reader)));
}

int FileSource::read (juce::AudioBuffer<float>& dest, int count)
{
    // With 1000 samples in the file, position at 900 and a count of 512, this gives 100, and 0 on
    // the next call. A failed read leaves position where it was.
    const int n = (int) juce::jlimit<juce::int64> (0, count, reader->lengthInSamples - position);
    if (n > 0 && ! reader->read (&dest, 0, n, position, true, true))
        return -1;
    position += n;
    return n;
}

int BufferSource::read (juce::AudioBuffer<float>& dest, int count)
{
    // Limited to what is left, as in FileSource. The loop below runs over dest's channels, so dest
    // may not have more of them than buffer.
    const int n = juce::jlimit (0, count, buffer.getNumSamples() - position);
    for (int c = 0; c < dest.getNumChannels() && n > 0; ++c)
        dest.copyFrom (c, 0, buffer, c, position, n);
    position += n;
    return n;
}

bool PendingFile::open (const juce::File& target, juce::String& error)
{
    targetFile = target;
    const auto name = target.getFullPathName();
    const auto folder = target.getParentDirectory();
    if (target.isDirectory())
    {
        error = "cannot write " + name + ": it is a folder";
        return false;
    }
    if (! folder.isDirectory())
    {
        error = "cannot write " + name + ": the folder " + folder.getFullPathName() + " does not exist";
        return false;
    }

    // The temporary sits in the target's own folder, hence normally on the same file system, which
    // the rename in commit depends on.
    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    temporaryPath = temporary->getFile().getFullPathName().toStdString();
    // Listed before the stream creates the file, so an interrupt between the two steps leaves
    // nothing behind. From here until forget, temporaryPath must not change: the table points into
    // it.
    slot = remember (temporaryPath.c_str());
    out = std::make_unique<juce::FileOutputStream> (temporary->getFile());
    if (out->failedToOpen())
    {
        error = "cannot write " + name + ": " + out->getStatus().getErrorMessage();
        out.reset();
        forget();
        temporary.reset();
        return false;
    }
    return true;
}

PendingFile::~PendingFile()
{
    // The slot is cleared before the members go, since the handler could otherwise read the text
    // of a destroyed string. The TemporaryFile then deletes whatever was not renamed.
    forget();
}

void PendingFile::forget() noexcept
{
    if (slot >= 0)
        pendingPaths[(size_t) slot].store (nullptr);
    slot = -1;
}

bool PendingFile::commit (juce::String& error)
{
    const auto name = targetFile.getFullPathName();
    if (out != nullptr)
    {
        // Buffered bytes must reach the disk before the status is read, or a full disk would go
        // unnoticed. The stream is closed before the rename.
        out->flush();
        const bool ok = out->getStatus().wasOk();
        out.reset();
        if (! ok)
        {
            error = "cannot write " + name + " (is the disk full?)";
            return false;
        }
    }
    // rename replaces the target in one step: there is never a moment without a whole file.
    const bool renamed = temporary != nullptr && std::rename (temporaryPath.c_str(), name.toRawUTF8()) == 0;
    // Forgotten only after the rename: an interrupt just before it still removes the temporary,
    // and one just after it finds no file under that name.
    forget();
    if (! renamed)
    {
        error = "cannot write " + name + ": the finished file could not be put in place";
        return false;
    }
    return true;
}

int quantise (float x, int bits) noexcept
{
    // For 16 bits the scale is 32768, so 1.0 gives 32768 and is limited to 32767, while -1.0 gives
    // -32768 exactly. NaN is caught before the conversion to int, which is undefined for it;
    // infinities end at the limits.
    const double scale = std::ldexp (1.0, bits - 1);
    const double q = std::nearbyint ((double) x * scale);
    if (std::isnan (q))
        return 0;
    return (int) std::min (std::max (q, -scale), scale - 1.0);
}

void quantise (const float* from, int* to, int count, int bits, int shift) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // Scaling by a power of two is exact in floats too, and the conversion rounds to the nearest
    // step with ties to the even one, as quantise does; limiting first changes no result.
    const float scale = std::ldexp (1.0f, bits - 1);
    const __m128 factor = _mm_set1_ps (scale), low = _mm_set1_ps (-scale), high = _mm_set1_ps (scale - 1.0f);
    for (; i + 4 <= count; i += 4)
    {
        __m128 x = _mm_loadu_ps (from + i);
        x = _mm_and_ps (x, _mm_cmpord_ps (x, x)); // NaN becomes 0
        x = _mm_min_ps (_mm_max_ps (_mm_mul_ps (x, factor), low), high);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (to + i), _mm_slli_epi32 (_mm_cvtps_epi32 (x), shift));
    }
#endif
    // Takes the last one to three samples, or all of them without SSE2: of 10, the loop above does
    // 8 and this one 2. The shift is done unsigned because the sample may be negative.
    for (; i < count; ++i)
        to[i] = (int) ((unsigned int) quantise (from[i], bits) << shift);
}

FileFormat formatOf (const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".flac")
        return FileFormat::flac;
    if (ext == ".aif" || ext == ".aiff")
        return FileFormat::aiff;
    return FileFormat::wav;
}

namespace
{
// Passes writes on to a stream it does not own, so that the stream outlives the framework's
// writer (which deletes its stream when it finishes the file) and its status can be read.
class Borrowed final : public juce::OutputStream
{
public:
    explicit Borrowed (juce::OutputStream& s) : to (s) {}

    void flush() override { to.flush(); }
    // Writers go back to fill in the header once the length is known, so seeking has to reach the
    // real file.
    bool setPosition (juce::int64 pos) override { return to.setPosition (pos); }
    juce::int64 getPosition() override { return to.getPosition(); }
    bool write (const void* data, size_t bytes) override { return to.write (data, bytes); }

private:
    juce::OutputStream& to;
};
} // namespace

bool FileSink::open (const juce::File& target, double sampleRate, int channels, int bits, juce::String& error)
{
    bitsPerSample = bits;
    if (! file.open (target, error))
        return false;

    std::unique_ptr<juce::AudioFormat> format;
    switch (formatOf (target))
    {
        case FileFormat::flac:
            format = std::make_unique<juce::FlacAudioFormat>();
            break;
        case FileFormat::aiff:
            format = std::make_unique<juce::AiffAudioFormat>();
            break;
        case FileFormat::wav:
            format = std::make_unique<juce::WavAudioFormat>();
            break;
    }
    // The wrapper refers to the PendingFile's stream, so the writer must go before that stream is
    // closed. If no writer can be made, the unique_ptr still owns the wrapper and deletes it.
    auto stream = std::make_unique<Borrowed> (file.stream());
    writer.reset (format->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write " + target.getFullPathName() + ": " + format->getFormatName() + " cannot hold "
            + juce::String (bits) + "-bit samples";
        return false;
    }
    static_cast<void> (stream.release()); // the writer owns it now
    whole.assign ((size_t) channels, {});
    return true;
}

bool FileSink::write (const juce::AudioBuffer<float>& audio, int start, int count)
{
    if (count <= 0)
        return true;
    if (bitsPerSample == 32)
        return writer->writeFromAudioSampleBuffer (audio, start, count);

    // Integer samples go to the writer left-justified in 32 bits; it drops the low bits exactly.
    std::array<const int*, 3> pointers {};
    for (size_t c = 0; c < whole.size(); ++c)
    {
        auto& samples = whole[c];
        // The vectors live as long as the sink, so later blocks of the same size or smaller need
        // no new memory.
        samples.resize ((size_t) count);
        quantise (audio.getReadPointer ((int) c, start), samples.data(), count, bitsPerSample, 32 - bitsPerSample);
        pointers[c] = samples.data();
    }
    return writer->write (pointers.data(), count);
}

bool FileSink::commit (juce::String& error)
{
    if (writer == nullptr)
        return false;
    // Finishing the writer completes the file's header (and a FLAC file's summary).
    writer.reset();
    // The writer's last bytes need an open stream, and this call closes it.
    return file.commit (error);
}

std::string fileIdentity (const juce::File& file)
{
    struct stat info
    {
    };
    // stat follows links, so two paths to one file give the same text. The leading # keeps these
    // names apart from full paths, which start with a slash.
    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return "#" + std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
    return file.getFullPathName().toStdString();
}
} // namespace deess::render
