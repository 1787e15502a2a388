#pragma once

#include "AudioFiles.h"

#include <memory>
#include <vector>

namespace deess::render
{
/*  WAV through pipes. The framework's WAV reader and writer seek (to find chunks, to fill in
    the lengths), which a pipe cannot, so standard input and output go through these: one pass
    forward, no seeking, a length in the header only where it is known before the first sample. */

/*  WAV read from a file descriptor in one pass, mono or stereo, integer or float samples: a
    stream, or a file whose size is known. Sizes of 0 or 0xFFFFFFFF mean "up to the end". */
class StreamSource final : public Source
{
public:
    /*  Reads the header; null, with the reason in error, when the input cannot be rendered.
        With fileSize (bytes) the input is a file, whose descriptor the source then owns: its
        length is known, and a file that holds less than its header says is told by shortfall. */
    static std::unique_ptr<StreamSource> open (int fd, const juce::String& name, juce::String& error,
                                               juce::int64 fileSize = -1);
    ~StreamSource() override;
    StreamSource (const StreamSource&) = delete;
    StreamSource& operator= (const StreamSource&) = delete;

    double sampleRate() const override { return rate; }
    int channels() const override { return channelCount; }
    // A stream's header may not know its length: the end of the stream tells.
    juce::int64 length() const override { return frames; }
    int read (juce::AudioBuffer<float>& dest, int count) override;
    SampleFormat storedAs() const override;
    juce::String shortfall() const override;

private:
    StreamSource (int descriptor, const juce::String& n) : fd (descriptor), name (n) {}

    enum class Encoding
    {
        unsigned8,
        int16,
        int24,
        int32,
        float32,
        float64
    };

    int fd;
    juce::String name;
    bool ownsFd = false;
    double rate = 0.0;
    int channelCount = 0, frameBytes = 0;
    Encoding encoding = Encoding::int16;
    juce::int64 remaining = -1; // bytes of audio to read; -1: up to the end of the stream
    juce::int64 frames = -1;    // samples per channel a file holds; -1 for a stream
    juce::int64 declared = -1;  // samples per channel a file's header gives; -1: to the end
    juce::int64 delivered = 0;
    std::vector<unsigned char> bytes;
};

/*  The bytes of a WAV file or stream of 32-bit float or 16- or 24-bit integer samples. Integers
    go in the extensible format with the channels' speaker positions; floats in the plain float
    format with its (empty) extension and the fact chunk holding the length, as readers expect. */
class WavEncoder
{
public:
    WavEncoder (double sampleRate, int channels, int bits);

    /*  The header for this many samples per channel. Unknown (-1), or too long for WAV's 32-bit
        sizes, it gives the largest sizes, which readers take as "up to the end of the data".
        Its size does not depend on the length. */
    std::vector<unsigned char> header (juce::int64 length) const;

    // count samples of every channel from start, as the data chunk holds them; valid until the
    // next call.
    const std::vector<unsigned char>& encode (const juce::AudioBuffer<float>& audio, int start, int count);

    int frameBytes() const noexcept { return channelCount * bitsPerSample / 8; }

private:
    juce::uint32 rate;
    int channelCount, bitsPerSample;
    std::vector<int> steps;
    std::vector<unsigned char> bytes;
};

// A WAV stream written to a file descriptor: 32-bit float or 16- or 24-bit integer samples.
class StreamSink final : public Sink
{
public:
    // Writes the header, with the length (samples per channel) when it is known (see WavEncoder).
    bool open (int fd, const juce::String& name, double sampleRate, int channels, int bits, juce::int64 length,
               juce::String& error);
    bool write (const juce::AudioBuffer<float>& audio, int start, int count) override;
    bool commit (juce::String& error) override;

private:
    bool send (const void* data, size_t size);

    int fd = -1;
    juce::String target;
    std::unique_ptr<WavEncoder> encoder;
    juce::uint64 dataBytes = 0;
    juce::String failure;
};

// Interleaves one or two channels of count samples as little-endian floats.
void interleave (const float* const* channels, int channelCount, int count, float* to) noexcept;
} // namespace deess::render
