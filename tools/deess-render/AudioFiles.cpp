#include "AudioFiles.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace deess::render
{
namespace
{
// The temporary files open right now, where a signal handler can reach them without a lock.
std::array<std::atomic<const char*>, 256> pendingPaths {};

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
    for (auto& path : pendingPaths)
        if (const char* p = path.load())
            unlink (p);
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

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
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
    if (reader->numChannels == 0 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
    {
        error = "cannot read " + name + ": it holds no usable audio";
        return nullptr;
    }
    return std::unique_ptr<FileSource> (new FileSource (std::move (reader)));
}

bool FileSource::read (juce::AudioBuffer<float>& dest, int count)
{
    const bool ok = reader->read (&dest, 0, count, position, true, true);
    position += count;
    return ok;
}

bool BufferSource::read (juce::AudioBuffer<float>& dest, int count)
{
    const int available = juce::jlimit (0, count, buffer.getNumSamples() - position);
    for (int c = 0; c < dest.getNumChannels(); ++c)
    {
        if (available > 0)
            dest.copyFrom (c, 0, buffer, c, position, available);
        if (available < count)
            dest.clear (c, available, count - available);
    }
    position += available;
    return true;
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

    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    temporaryPath = temporary->getFile().getFullPathName().toStdString();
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
    const double scale = std::ldexp (1.0, bits - 1);
    const double q = std::nearbyint ((double) x * scale);
    if (std::isnan (q))
        return 0;
    return (int) std::min (std::max (q, -scale), scale - 1.0);
}

bool WavSink::open (const juce::File& target, double sampleRate, int channels, int bits, juce::String& error)
{
    bitsPerSample = bits;
    if (! file.open (target, error))
        return false;

    auto stream = file.releaseStream();
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
    {
        error = "cannot write " + target.getFullPathName() + ": WAV cannot hold this format";
        return false;
    }
    output = stream.release(); // the writer owns it now
    whole.assign ((size_t) channels, {});
    return true;
}

bool WavSink::write (const juce::AudioBuffer<float>& audio, int start, int count)
{
    if (count <= 0)
        return true;
    if (bitsPerSample == 32)
        return writer->writeFromAudioSampleBuffer (audio, start, count);

    // Integer samples arrive left-justified in 32 bits; the low bits are dropped exactly.
    const int shift = 1 << (32 - bitsPerSample);
    std::vector<const int*> pointers;
    for (size_t c = 0; c < whole.size(); ++c)
    {
        auto& samples = whole[c];
        samples.resize ((size_t) count);
        const float* from = audio.getReadPointer ((int) c, start);
        for (int i = 0; i < count; ++i)
            samples[(size_t) i] = quantise (from[i], bitsPerSample) * shift;
        pointers.push_back (samples.data());
    }
    pointers.push_back (nullptr);
    return writer->write (pointers.data(), count);
}

bool WavSink::commit (juce::String& error)
{
    if (writer == nullptr)
        return false;
    const bool flushed = writer->flush() && output->getStatus().wasOk();
    writer.reset();
    output = nullptr;
    if (! flushed)
    {
        error = "cannot write " + file.target().getFullPathName() + " (is the disk full?)";
        return false;
    }
    return file.commit (error);
}

std::string fileIdentity (const juce::File& file)
{
    struct stat info
    {
    };
    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0)
        return "#" + std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
    return file.getFullPathName().toStdString();
}
} // namespace deess::render
