#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>

namespace deess::render
{
enum class FileFormat
{
    wav,
    flac,
    aiff
};

// How samples are stored: the container, and the depth of integers or 32-bit (or wider) floats.
struct SampleFormat
{
    FileFormat container = FileFormat::wav;
    int bits = 32;
    bool isFloat = true;
};

// Audio handed to the render, chunk after chunk from the start.
class Source
{
public:
    virtual ~Source() = default;

    virtual double sampleRate() const = 0;
    virtual int channels() const = 0;
    // Samples per channel, or -1 when only the end of a stream will tell.
    virtual juce::int64 length() const = 0;

    // Reads up to count samples of every channel into the start of dest, fewer only at the end;
    // the number read, or -1 when reading failed.
    virtual int read (juce::AudioBuffer<float>& dest, int count) = 0;

    virtual SampleFormat storedAs() const = 0;

    // The samples per channel read will give, found ahead where length cannot vouch for them
    // (a FLAC file is then decoded once more for it), for a header that must know; -1 when only
    // the end of a stream will tell.
    virtual juce::int64 measuredLength() const { return length(); }

    // Once reading has ended: empty when the source gave all its header promised, else a
    // sentence saying what it gave and what its header says.
    virtual juce::String shortfall() const { return {}; }
};

/*  WAV, AIFF and FLAC files, mono or stereo, told apart by their contents. A WAV whose sizes
    are 0 or 0xFFFFFFFF (as a stream saved to disk has them), or a FLAC whose length is 0, is
    read to the end of its data; any other file gives exactly the samples it holds, which may be
    fewer than its header says (it was cut short, or stops decoding part-way): shortfall tells. */
struct FileSource
{
    // Null, with the reason in error, when the file cannot be rendered.
    static std::unique_ptr<Source> open (const juce::File& file, juce::String& error);
};

// The error for an input of more than two channels.
juce::String tooManyChannels (const juce::String& name, int channels);

// The sentence of Source::shortfall: the file, how long it is and how long its header says
// (declared; -1 when it gives no length), and whether it stopped decoding.
juce::String describeShortfall (const juce::String& name, double rate, juce::int64 held, juce::int64 declared,
                                bool undecodable);

// Audio already in memory, such as the built-in voice.
class BufferSource final : public Source
{
public:
    BufferSource (juce::AudioBuffer<float> audio, double rate) : buffer (std::move (audio)), fs (rate) {}

    double sampleRate() const override { return fs; }
    int channels() const override { return buffer.getNumChannels(); }
    juce::int64 length() const override { return buffer.getNumSamples(); }
    int read (juce::AudioBuffer<float>& dest, int count) override;
    SampleFormat storedAs() const override { return {}; }

private:
    juce::AudioBuffer<float> buffer;
    double fs;
    int position = 0;
};

/*  A file written next to its target under a hidden temporary name and renamed over the target
    only by commit, so a render that fails leaves neither a half file nor a changed target. */
class PendingFile
{
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    // The target's folder must exist; error says why the file cannot be written.
    bool open (const juce::File& target, juce::String& error);

    juce::OutputStream& stream() { return *out; }

    bool commit (juce::String& error);

    const juce::File& target() const { return targetFile; }

private:
    void forget() noexcept;

    juce::File targetFile;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> out;
    std::string temporaryPath;
    int slot = -1;
};

// From now on, an interrupt (Ctrl-C, a hang-up or a kill) removes the temporary files of the
// renders still under way before the program ends.
void removePendingFilesOnInterrupt();

// The integer sample for bits (16 or 24): x scaled by 2^(bits-1), rounded to the nearest whole
// number with ties to the even one, no dither, limited to the format's range.
int quantise (float x, int bits) noexcept;

// quantise over count samples, four at a time, each result shifted left by shift bits.
void quantise (const float* from, int* to, int count, int bits, int shift) noexcept;

// Where rendered audio goes, in order from the first sample.
class Sink
{
public:
    virtual ~Sink() = default;

    virtual bool write (const juce::AudioBuffer<float>& audio, int start, int count) = 0;
    // Finishes the output; error says why it failed, here or in an earlier write.
    virtual bool commit (juce::String& error) = 0;
};

// The format a file's name asks for: FLAC or AIFF by their extensions, WAV for any other.
FileFormat formatOf (const juce::File& file);

// What the format is called, and whether it can hold samples of this depth (32: float).
const char* formatName (FileFormat format);
bool canHold (FileFormat format, int bits);

class WavEncoder;

/*  A WAV file of 32-bit float or 16- or 24-bit integer samples, or a FLAC or AIFF file of 16 or
    24 bits, written through a PendingFile; by default in the format its name asks for. */
class FileSink final : public Sink
{
public:
    FileSink();
    ~FileSink() override;

    bool open (const juce::File& target, double sampleRate, int channels, int bits, juce::String& error);
    bool open (const juce::File& target, FileFormat format, double sampleRate, int channels, int bits,
               juce::String& error);
    bool write (const juce::AudioBuffer<float>& audio, int start, int count) override;
    bool commit (juce::String& error) override;

private:
    PendingFile file;
    std::unique_ptr<WavEncoder> wav; // WAV is written here; FLAC and AIFF by the framework
    juce::uint64 wavBytes = 0;
    juce::int64 wavLength = 0;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<std::vector<int>> whole;
    int bitsPerSample = 32;
};

// What names a file on disk whatever the path to it, through links too: its device and inode
// when it exists, else its full path.
std::string fileIdentity (const juce::File& file);
} // namespace deess::render
