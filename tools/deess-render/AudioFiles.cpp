/*
 * Reads WAV, AIFF and FLAC audio as float blocks and writes rendered audio so that the target
 * appears only once it is whole. FileSource::open picks a source by the file's first bytes; the
 * caller then reads until 0 and asks shortfall whether the header promised more than came. On the
 * way out, FileSink quantises samples into a PendingFile, a temporary beside the target, and
 * commit completes the header and renames it into place. The paths of open temporaries sit in one
 * process-wide table of atomics, which the signal handler empties from the disk. Sinks must be
 * opened, written and committed in that order.
 */
#include "AudioFiles.h"

#include "WavStream.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// Claims a free slot by swapping null for the path in one atomic step, so two threads cannot take
// the same one. The table keeps the pointer, not a copy: the string must stay unchanged until its
// slot is cleared. With all 256 slots taken the result is -1, and an interrupt will not remove
// that file.
int remember (const char* path) noexcept
{
    for (size_t i = 0; i < pendingPaths.size(); ++i)
    {
        const char* none = nullptr;
        if (pendingPaths[i].compare_exchange_strong (none, path))
            return (int) i;
    }
    return -1;
}

extern "C" void removePendingAndStop (int signalNumber)
{
    // A handler can cut in while the program holds a lock or is inside the allocator, so this
    // keeps to atomic loads, unlink, signal and raise; building a string here could deadlock.
    for (auto& path : pendingPaths)
        if (const char* p = path.load())
            unlink (p);
    // With the default action restored, the raised signal ends the process as if it had not been
    // caught, so a parent process sees the interrupt as the cause.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
} // namespace

void removePendingFilesOnInterrupt()
{
    for (const int s : { SIGINT, SIGTERM, SIGHUP })
        std::signal (s, removePendingAndStop);
}

juce::String tooManyChannels (const juce::String& name, int channels)
{
    return name + " has " + juce::String (channels) + " channels; only mono and stereo can be rendered";
}

namespace
{
juce::String timeText (juce::int64 samples, double rate)
{
    // 66150 samples at 44100 Hz read "1.50 s (66150 samples)".
    return juce::String ((double) samples / rate, 2) + " s (" + juce::String (samples) + " samples)";
}

// An AIFF file through the framework's reader, limited to the samples the file really holds.
class AiffSource final : public Source
{
public:
    // The header's length is noted before the reader's own is cut down. With 48000 declared and
    // 30000 held, reads stop at 30000 and shortfall still knows of the 48000.
    AiffSource (std::unique_ptr<juce::AudioFormatReader> r, const juce::String& n, juce::int64 held)
        : reader (std::move (r))
        , name (n)
        , declared (reader->lengthInSamples)
    {
        reader->lengthInSamples = std::min (declared, held);
    }

    double sampleRate() const override { return reader->sampleRate; }
    int channels() const override { return (int) reader->numChannels; }
    juce::int64 length() const override { return reader->lengthInSamples; }
    SampleFormat storedAs() const override
    {
        return { FileFormat::aiff, (int) reader->bitsPerSample, reader->usesFloatingPointData };
    }

    int read (juce::AudioBuffer<float>& dest, int count) override
    {
        // Clamped to what is left: at position 28672 of 30000 a request for 4096 gives 1328
        // samples, and the next one gives 0, the end. A failed read gives -1 and does not advance.
        const int n = (int) juce::jlimit<juce::int64> (0, count, reader->lengthInSamples - position);
        if (n > 0 && ! reader->read (&dest, 0, n, position, true, true))
            return -1;
        position += n;
        return n;
    }

    juce::String shortfall() const override
    {
        if (reader->lengthInSamples >= declared)
            return {};
        return describeShortfall (name, reader->sampleRate, reader->lengthInSamples, declared, false);
    }

private:
    // Must stay declared before the lengths: members are initialised in this order, and declared
    // is read through the reader.
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::String name;
    juce::int64 declared, position = 0;
};

juce::uint32 be32 (const unsigned char* b) noexcept
{
    // Big-endian whatever the host. The casts come before the shifts because a byte of 0x80 or
    // more, promoted to int, would overflow when shifted by 24. The bytes 00 01 00 02 give 65538.
    return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | b[3];
}

// Where an AIFF file's sound data begin (the SSND chunk's samples), or -1.
juce::int64 aiffSoundStart (juce::InputStream& in)
{
    unsigned char head[12];
    if (in.read (head, 12) != 12 || std::memcmp (head, "FORM", 4) != 0)
        return -1;
    // Walks chunk by chunk after the 12-byte form header, until the sound chunk or until fewer
    // than 8 bytes are left.
    for (;;)
    {
        unsigned char chunk[8];
        if (in.read (chunk, 8) != 8)
            return -1;
        const auto size = (juce::int64) be32 (chunk + 4);
        const auto body = in.getPosition();
        if (std::memcmp (chunk, "SSND", 4) == 0)
        {
            unsigned char offset[4];
            if (in.read (offset, 4) != 4)
                return -1;
            // The chunk's body opens with two 4-byte fields, the offset and a block size, and the
            // samples follow after offset more bytes. If an 18-byte COMM chunk comes first, SSND's
            // body is at 46, and with offset 0 the samples start at 54.
            return body + 8 + (juce::int64) be32 (offset);
        }
        // Chunks are padded to an even length that their size does not count: a size of 27 moves
        // on by 28.
        if (! in.setPosition (body + size + (size & 1)))
            return -1;
    }
}

/*  A FLAC file decoded in order by the system's libFLAC, which says when a frame cannot be
    decoded: the samples before the first such frame are all the file gives. */
class FlacSource final : public Source
{
public:
    static std::unique_ptr<Source> open (const juce::File& file, juce::String& error)
    {
        const auto name = file.getFullPathName();
        std::unique_ptr<FlacSource> source (new FlacSource (name));
        // The decoder keeps the source's address for its callbacks, so the object lives on the
        // heap and must not be moved. Reading the metadata runs the metadata callback, which sets
        // the rate; a rate still at 0 means no stream information came.
        auto* d = source->decoder;
        if (d == nullptr
            || FLAC__stream_decoder_init_file (d, name.toRawUTF8(), written, metadata, failed, source.get())
                != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (d) || source->rate <= 0.0)
        {
            error = "cannot read " + name + ": not a WAV, AIFF or FLAC file this program can decode";
            return nullptr;
        }
        if (source->channelCount > 2)
        {
            error = tooManyChannels (name, source->channelCount);
            return nullptr;
        }
        return source;
    }

    ~FlacSource() override
    {
        // Deleting the decoder also finishes it and closes the file it opened.
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    FlacSource (const FlacSource&) = delete;
    FlacSource& operator= (const FlacSource&) = delete;

    double sampleRate() const override { return rate; }
    int channels() const override { return channelCount; }
    // A length of 0 in the header means "not given": the end of the file tells.
    juce::int64 length() const override { return total > 0 ? total : -1; }
    SampleFormat storedAs() const override { return { FileFormat::flac, bits, false }; }

    int read (juce::AudioBuffer<float>& dest, int count) override
    {
        // Hands on what is left of the last frame before decoding another. If a frame holds 4096
        // samples and 1000 are asked for, the other 3096 wait in decoded for the next call. One
        // decoding step may yield no samples at all, hence the loop.
        int got = 0;
        while (got < count)
        {
            if (taken < held)
            {
                const int n = std::min (count - got, held - taken);
                for (int c = 0; c < channelCount; ++c)
                    dest.copyFrom (c, got, decoded, c, taken, n);
                got += n;
                taken += n;
                continue;
            }
            // Stops at the header's length, so bytes after the last sample are not tried as a
            // frame.
            if (ended || (total > 0 && produced >= total))
                break;
            // Cleared first, because a step that yields nothing leaves both untouched and the old
            // frame would be handed out again. Setting ended does not return at once: samples the
            // last step did produce go out on the next pass.
            held = taken = 0;
            if (! FLAC__stream_decoder_process_single (decoder) || broken
                || FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                ended = true;
        }
        delivered += got;
        return got;
    }

    // A FLAC file's length is that of the frames that decode.
    juce::int64 measuredLength() const override
    {
        // Decodes the whole file through a second source, so this one's position and counters stay
        // as they are. The cost is a full extra decode; -1 means the file could not be opened
        // again.
        juce::String ignored;
        auto again = open (juce::File (name), ignored);
        if (again == nullptr)
            return -1;
        juce::AudioBuffer<float> scratch (channelCount, 1 << 16);
        juce::int64 count = 0;
        for (int n; (n = again->read (scratch, scratch.getNumSamples())) > 0;)
            count += n;
        return count;
    }

    // Whatever follows the last sample the header gives (a tag, say) is no damage.
    juce::String shortfall() const override
    {
        // Meaningful only after reading to the end, since delivered counts what read has handed
        // out. When the header gives a length, reaching it is enough even if an error came later;
        // without one, only a decoding error counts.
        if (total > 0 ? delivered >= total : ! broken)
            return {};
        return describeShortfall (name, rate, delivered, total > 0 ? total : -1, broken);
    }

private:
    explicit FlacSource (const juce::String& n) : name (n), decoder (FLAC__stream_decoder_new()) {}

    static FLAC__StreamDecoderWriteStatus written (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client)
    {
        auto& s = *static_cast<FlacSource*> (client);
        // libFLAC can still deliver a frame after reporting an error in it; aborting keeps such
        // samples out of the output.
        if (s.broken)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // Never more than the header's length, when it gives one.
        auto n = (juce::int64) frame->header.blocksize;
        // With a total of 10000 and frames of 4096, the third frame is cut to 1808 samples.
        if (s.total > 0)
            n = std::min (n, s.total - s.produced);
        const int count = (int) std::max<juce::int64> (n, 0);
        s.produced += count;
        // The buffer already has the largest block size the header announced, so this grows it
        // only for a frame that exceeds that.
        if (s.decoded.getNumSamples() < count)
            s.decoded.setSize (s.channelCount, count, false, false, true);
        // Left-justified in 32 bits and scaled by 2^-31, as the framework's readers scale them.
        const int shift = 32 - (int) frame->header.bits_per_sample;
        // The shift is done unsigned because samples can be negative. A 16-bit -16384 shifted by
        // 16 is -1073741824, which scales to -0.5.
        for (int c = 0; c < s.channelCount; ++c)
        {
            float* to = s.decoded.getWritePointer (c);
            for (int i = 0; i < count; ++i)
                to[i] = (float) (juce::int32) ((juce::uint32) buffer[c][i] << shift) * (1.0f / 2147483648.0f);
        }
        s.held = count;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client)
    {
        auto& s = *static_cast<FlacSource*> (client);
        if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = m->data.stream_info;
        s.rate = (double) info.sample_rate;
        s.channelCount = (int) info.channels;
        s.bits = (int) info.bits_per_sample;
        s.total = (juce::int64) info.total_samples;
        // A header may give 0 for the largest block; at least one sample keeps the buffer valid,
        // and written enlarges it when needed.
        s.decoded.setSize (s.channelCount, (int) std::max (info.max_blocksize, 1u));
    }

    static void failed (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client)
    {
        // Only noted here: read sees the flag after the current step and ends the stream.
        static_cast<FlacSource*> (client)->broken = true;
    }

    juce::String name;
    FLAC__StreamDecoder* decoder;
    double rate = 0.0;
    int channelCount = 0, bits = 16;
    // Samples the header promises (0 when unknown), samples accepted from the decoder, and samples
    // handed to the caller; the last two differ while a frame is partly read.
    juce::int64 total = 0, produced = 0, delivered = 0;
    juce::AudioBuffer<float> decoded; // the last frame
    int held = 0, taken = 0;          // samples of it, and those handed on
    bool ended = false, broken = false;
};
} // namespace

juce::String describeShortfall (const juce::String& name, double rate, juce::int64 held, juce::int64 declared,
                                bool undecodable)
{
    // A negative declared length means the header gave none, and the comparison is left out.
    // Otherwise the text runs like "a.aiff holds 1.00 s (44100 samples) of the 2.00 s (88200
    // samples) its header says; rendered what it holds".
    const auto said = declared >= 0 ? " of the " + timeText (declared, rate) + " its header says" : juce::String();
    if (undecodable)
        return name + " stops decoding after " + timeText (held, rate) + said + "; rendered what decodes";
    return name + " holds " + timeText (held, rate) + said + "; rendered what it holds";
}

std::unique_ptr<Source> FileSource::open (const juce::File& file, juce::String& error)
{
    const auto name = file.getFullPathName();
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

    const juce::String notAudio = "cannot read " + name + ": not a WAV, AIFF or FLAC file this program can decode";
    // Twelve bytes cover the RIFF id, its size and the WAVE mark after them. A shorter file is
    // refused as not audio. The inner scope closes this stream before the file is opened again for
    // decoding.
    char magic[12] = {};
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen() || in.read (magic, 12) != 12)
        {
            error = notAudio;
            return nullptr;
        }
    }
    const auto starts = [&magic] (const char* id) { return std::memcmp (magic, id, 4) == 0; };

    if ((starts ("RIFF") || starts ("RF64")) && std::memcmp (magic + 8, "WAVE", 4) == 0)
    {
        const int fd = ::open (name.toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            error = "cannot read " + name + ": " + juce::String (std::strerror (errno));
            return nullptr;
        }
        return StreamSource::open (fd, name, error, file.getSize());
    }
    // libFLAC skips an ID3 tag in front of the stream. Another format that starts with such a tag
    // also lands here and is refused by FlacSource::open.
    if (starts ("fLaC") || std::memcmp (magic, "ID3", 3) == 0)
        return FlacSource::open (file, error);
    if (! starts ("FORM"))
    {
        error = notAudio;
        return nullptr;
    }

    // The framework's readers take a few kilobytes at a time: a buffer turns that into few reads.
    juce::AiffAudioFormat aiff;
    std::unique_ptr<juce::AudioFormatReader> reader (
        aiff.createReaderFor (new juce::BufferedInputStream (file.createInputStream().release(), 1 << 18, true), true));
    // A second pass over the file finds where the samples start, which the checks on the real
    // length below need.
    juce::FileInputStream scan (file);
    const auto start = aiffSoundStart (scan);
    if (reader == nullptr || start < 0)
    {
        error = notAudio;
        return nullptr;
    }
    if (reader->numChannels > 2)
    {
        error = tooManyChannels (name, (int) reader->numChannels);
        return nullptr;
    }
    const auto frameBytes = (juce::int64) reader->numChannels * reader->bitsPerSample / 8;
    // Must precede the division by frameBytes. The negated comparison also refuses a rate that is
    // NaN.
    if (reader->numChannels == 0 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0 || frameBytes <= 0)
    {
        error = "cannot read " + name + ": it holds no usable audio";
        return nullptr;
    }
    // Stereo at 24 bits takes 6 bytes a frame, so 1200000 bytes after the start hold 200000
    // samples. Chunks behind the sound data are counted too, which is why AiffSource takes the
    // smaller of this and the header's length.
    const auto held = std::max<juce::int64> (0, file.getSize() - start) / frameBytes;
    return std::make_unique<AiffSource> (std::move (reader), name, held);
}

int BufferSource::read (juce::AudioBuffer<float>& dest, int count)
{
    // The buffer needs at least as many channels as dest. Once it is used up, n is 0 and nothing
    // is copied.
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

    // The temporary lies in the target's own folder, so the rename in commit stays within one file
    // system.
    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    temporaryPath = temporary->getFile().getFullPathName().toStdString();
    // Registered before the file is created, so an interrupt in between cannot leave it behind.
    // The table points into temporaryPath, which must not change until forget.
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
    // Clears the slot while the path string still exists. Without a commit, juce::TemporaryFile
    // then deletes the unfinished file and the target keeps its old content.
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
        // Flushing first brings out write errors that were still buffered, such as a full disk,
        // before the old target is replaced; the stream is closed before the rename.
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
    // For 16 bits the scale is 32768: 0.5 gives 16384, -1.0 gives -32768, and 1.0 is limited to
    // 32767. Doubles hold the limits exactly even at 32 bits. NaN is caught before the conversion
    // to int, which is undefined for it; infinities end at the limits.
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
    // The upper limits for 16 and 24 bits, 32767 and 8388607, are exact in a float.
    const __m128 factor = _mm_set1_ps (scale), low = _mm_set1_ps (-scale), high = _mm_set1_ps (scale - 1.0f);
    for (; i + 4 <= count; i += 4)
    {
        __m128 x = _mm_loadu_ps (from + i);
        x = _mm_and_ps (x, _mm_cmpord_ps (x, x)); // NaN becomes 0
        x = _mm_min_ps (_mm_max_ps (_mm_mul_ps (x, factor), low), high);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (to + i), _mm_slli_epi32 (_mm_cvtps_epi32 (x), shift));
    }
#endif
    // Does the last samples that do not fill a group of four, or all of them without SSE2. The
    // shift is unsigned because values can be negative: -1 shifted by 16 becomes -65536.
    for (; i < count; ++i)
        to[i] = (int) ((unsigned int) quantise (from[i], bits) << shift);
}

FileFormat formatOf (const juce::File& file)
{
    // Goes by the name alone, in any letter case; an unknown or missing extension means WAV.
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
    bool setPosition (juce::int64 pos) override { return to.setPosition (pos); }
    juce::int64 getPosition() override { return to.getPosition(); }
    bool write (const void* data, size_t bytes) override { return to.write (data, bytes); }

private:
    juce::OutputStream& to;
};
} // namespace

const char* formatName (FileFormat format)
{
    switch (format)
    {
        case FileFormat::flac:
            return "FLAC";
        case FileFormat::aiff:
            return "AIFF";
        case FileFormat::wav:
            break;
    }
    return "WAV";
}

bool canHold (FileFormat format, int bits)
{
    return bits == 16 || bits == 24 || (bits == 32 && format == FileFormat::wav);
}

FileSink::FileSink() = default;
FileSink::~FileSink() = default;

bool FileSink::open (const juce::File& target, double sampleRate, int channels, int bits, juce::String& error)
{
    return open (target, formatOf (target), sampleRate, channels, bits, error);
}

bool FileSink::open (const juce::File& target, FileFormat format, double sampleRate, int channels, int bits,
                     juce::String& error)
{
    bitsPerSample = bits;
    const auto refuse = [&]
    {
        error = "cannot write " + target.getFullPathName() + ": " + formatName (format) + " cannot hold "
            + juce::String (bits) + "-bit samples";
        return false;
    };
    // Checked before the file is opened, so a refused bit depth creates no temporary.
    if (! canHold (format, bits))
        return refuse();
    if (! file.open (target, error))
        return false;

    if (format == FileFormat::wav)
    {
        // The length is filled in when the file is finished; the header keeps its size.
        wav = std::make_unique<WavEncoder> (sampleRate, channels, bits);
        const auto header = wav->header (0);
        return file.stream().write (header.data(), header.size());
    }

    std::unique_ptr<juce::AudioFormat> framework;
    if (format == FileFormat::flac)
        framework = std::make_unique<juce::FlacAudioFormat>();
    else
        framework = std::make_unique<juce::AiffAudioFormat>();
    // If no writer can be made, the wrapper stays owned here and is deleted on return; if one is
    // made, it deletes the wrapper itself, so it must be released to avoid a double delete.
    auto stream = std::make_unique<Borrowed> (file.stream());
    writer.reset (framework->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return refuse();
    static_cast<void> (stream.release()); // the writer owns it now
    whole.assign ((size_t) channels, {});
    return true;
}

bool FileSink::write (const juce::AudioBuffer<float>& audio, int start, int count)
{
    if (count <= 0)
        return true;
    if (wav != nullptr)
    {
        const auto& bytes = wav->encode (audio, start, count);
        // Bytes decide whether commit adds a pad byte; the length in samples goes into the final
        // header.
        wavBytes += bytes.size();
        wavLength += count;
        return file.stream().write (bytes.data(), bytes.size());
    }
    if (bitsPerSample == 32)
        return writer->writeFromAudioSampleBuffer (audio, start, count);

    // Integer samples go to the writer left-justified in 32 bits; it drops the low bits exactly.
    std::array<const int*, 3> pointers {};
    // The framework expects the channel list to end with a null pointer: three entries hold two
    // channels and that end, so whole may have at most two.
    for (size_t c = 0; c < whole.size(); ++c)
    {
        auto& samples = whole[c];
        samples.resize ((size_t) count);
        quantise (audio.getReadPointer ((int) c, start), samples.data(), count, bitsPerSample, 32 - bitsPerSample);
        pointers[c] = samples.data();
    }
    return writer->write (pointers.data(), count);
}

bool FileSink::commit (juce::String& error)
{
    if (wav != nullptr)
    {
        auto& out = file.stream();
        const char pad = 0;
        const auto header = wav->header (wavLength);
        // RIFF data are padded to an even size: five mono samples at 24 bits make 15 bytes and get
        // one more. The pad must be written before going back to the start, where the header
        // replaces the placeholder of the same size.
        if (((wavBytes & 1u) != 0 && ! out.write (&pad, 1)) || ! out.setPosition (0)
            || ! out.write (header.data(), header.size()))
        {
            error = "cannot write " + file.target().getFullPathName() + " (is the disk full?)";
            return false;
        }
        return file.commit (error);
    }
    if (writer == nullptr)
        return false;
    // Finishing the writer completes the file's header (and a FLAC file's summary).
    writer.reset();
    // The writer has to be gone by now: it still writes through Borrowed into the stream that this
    // call closes. Errors from those last writes show up in the stream's status, which is checked
    // there.
    return file.commit (error);
}

std::string fileIdentity (const juce::File& file)
{
    struct stat info
    {
    };
    // Device and inode are the same for every path to one file, so links and differently spelled
    // paths compare equal. A file that does not exist yet falls back to its full path, which
    // starts with a slash and cannot equal a "#" identity.
    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return "#" + std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
    return file.getFullPathName().toStdString();
}
} // namespace deess::render
