#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace qw::test
{
// A test voice as a recording would hold it: vowels with sibilant bursts (Signals.h), and with two
// channels a right channel of its own, mostly a second voice with a little of the first.
juce::AudioBuffer<float> testVoice (double rate, double seconds, int channels = 2);
} // namespace qw::test
