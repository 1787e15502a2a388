#pragma once

#include "AudioFiles.h"

#include <memory>
#include <vector>

namespace deess::render
{
/*  WAV through pipes. The framework's WAV reader and writer seek (to find chunks, to fill in
    the lengths), which a pipe cannot, so standard input and output go through these: one pass
    forward, no seeking, a length in the header only where it is known before the first sample. */

// A WAV stream read from a file descriptor, mono or stereo, integer or float samples.
class StreamSource final : public Source
{
public:
    // Reads the header; null, with the reason in error, when the stream cannot be rendered.
    static std::unique_ptr<StreamSource> open (int fd, const juce::String& name, juce::String& error);

    double sampleRate() const override { return rate; }
    int channels() const override { return channelCount; }
    // A stream's header may not know its length: the end of the stream tells.
    juce::int64 length() const override { return -1; }
    int read (juce::AudioBuffer<float>& dest, int count) override;

private:
    explicit StreamSource (int descriptor) : fd (descriptor) {}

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
    double rate = 0.0;
    int channelCount = 0, frameBytes = 0;
    Encoding encoding = Encoding::int16;
    juce::int64 remaining = -1; // bytes of audio the header vouches for; -1: up to the end
    std::vector<unsigned char> bytes;
};

// A WAV stream written to a file descriptor: 32-bit float or 16- or 24-bit integer samples.
class StreamSink final : public Sink
{
public:
    /*  Writes the header. With length (samples per channel) not yet known, or too long for
        WAV's 32-bit sizes, the header gives the largest size, which readers take as "up to the
        end of the stream". */
    bool open (int fd, const juce::String& name, double sampleRate, int channels, int bits, juce::int64 length,
               juce::String& error);
    bool write (const juce::AudioBuffer<float>& audio, int start, int count) override;
    bool commit (juce::String& error) override;

private:
    bool send (const void* data, size_t size);

    int fd = -1;
    juce::String target;
    int channelCount = 0, bitsPerSample = 32;
    juce::String failure;
    std::vector<int> steps;
    std::vector<unsigned char> bytes;
};

// Interleaves one or two channels of count samples as little-endian floats.
void interleave (const float* const* channels, int channelCount, int count, float* to) noexcept;
} // namespace deess::render
