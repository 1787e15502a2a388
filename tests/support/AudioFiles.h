#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace qw::test
{
struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

// Writes audio as "wav", "aiff" or "flac" at bits per sample (32 is float, WAV only). A file that
// cannot be written fails the running test and gives false.
bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits = 32,
                 const juce::String& format = "wav");

// Reads a WAV, AIFF or FLAC file whole; an empty Audio (rate 0) when it cannot.
Audio readAudio (const juce::File& file);

// The largest difference between two signals of the same shape; infinity when they differ in shape.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace qw::test
