/*
 * Mixes two synthetic voices of equal length but different seeds into one audio buffer.
 */
#include "TestVoice.h"

#include "Signals.h"

namespace qw::test
{
juce::AudioBuffer<float> testVoice (double rate, double seconds, int channels)
{
    // The seed affects only the bursts, so both voices share their vowels, which reach the right
    // channel at 0.7 + 0.2 = 0.9 of the left.
    const auto one = sibilantVoice (rate, seconds, 1).samples;
    const auto two = sibilantVoice (rate, seconds, 2).samples;
    juce::AudioBuffer<float> audio (channels, (int) one.size());
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, one[(size_t) i]);
        if (channels > 1)
            audio.setSample (1, i, 0.7f * two[(size_t) i] + 0.2f * one[(size_t) i]);
    }
    return audio;
}
} // namespace qw::test
