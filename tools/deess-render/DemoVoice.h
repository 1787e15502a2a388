#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace deess::render
{
// One "s" or "sh" of the demo voice: when it starts and how long it lasts (seconds), and the
// centre of its hiss (Hz).
struct Sibilant
{
    double start;
    double length;
    double centre;
};

constexpr double demoSeconds = 4.8;

constexpr std::array<Sibilant, 5> demoSibilants { {
    { 0.55, 0.18, 7200.0 },
    { 1.35, 0.14, 5600.0 },
    { 2.15, 0.22, 7600.0 },
    { 3.05, 0.12, 4800.0 },
    { 3.9, 0.2, 8200.0 },
} };

/*  The built-in voice, stereo, 4.8 s at the given rate: vowels on a low hum in phrases every
    1.2 s, with five sibilants. It is the same voice the page's preview plays, from the same
    seeded generator, so it comes out the same on every machine. */
juce::AudioBuffer<float> makeDemoVoice (double sampleRate);
} // namespace deess::render
