#pragma once

#include <cstdint>
#include <vector>

namespace qw::test
{
using Samples = std::vector<float>;

// amplitude · sin(2π f i / fs + phase)
Samples sine (double frequency, double amplitude, double sampleRate, int length, double phase = 0.0);

// White noise, uniform in ±amplitude; the same seed gives the same samples.
Samples noise (double amplitude, int length, std::uint64_t seed);

// Samples [begin, end).
struct Span
{
    int begin = 0;
    int end = 0;
};

// A synthetic voice and where its parts sound.
struct Voice
{
    Samples samples;
    std::vector<Span> vowels;
    std::vector<Span> sibilants;
};

/*  Vowel-like tones: a fundamental between 110 and 196 Hz with partials shaped by three
    formants and nothing above 3.2 kHz, 250 ms each with smooth 20 ms onsets and ends, a new vowel
    every 400 ms with silence between. */
Voice vowelVoice (double sampleRate, double seconds);

/*  The same vowels, and in each pause a 90 ms burst of band-limited noise between 4.5 and
    10 kHz (many partials at seeded random frequencies and phases), as loud in its band as a
    sibilant after a vowel. */
Voice sibilantVoice (double sampleRate, double seconds, std::uint64_t seed = 1);
} // namespace qw::test
