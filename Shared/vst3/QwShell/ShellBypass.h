#pragma once

#include <QwShell/Engine.h>

#include <juce_audio_basics/juce_audio_basics.h>

namespace qw
{
/*  The shell's own bypass, for products whose engine does not bypass itself: a dry copy of the
    input delayed through a ring by the engine's latency at prepare, and a 20 ms cross-fade
    between the engine's output and that copy. Everything but prepare runs on the audio thread
    and allocates nothing; blocks are handed over at most capacity samples at a time. */
class ShellBypass
{
public:
    // Sizes the copy and the ring, empties the ring, and puts the cross-fade at rest on the copy
    // (bypassed) or on the engine's output.
    void prepare (double sampleRate, int capacity, int latency, bool bypassed);

    // Whether a block with this target reads the copy: the cross-fade is away from the engine's
    // output or heading away from it.
    bool fades (float target) const noexcept { return ramp != 0.0f || target != 0.0f; }

    // The dry copy of n samples through the ring; without keepCopy only the ring is brought up
    // to date.
    void delay (const float* const* input, int channels, int n, bool keepCopy) noexcept;

    // Mixes the copy of the last delay into the engine's output, moving the ramp one step a
    // sample toward the target (1 the copy, 0 the output), and gives the levels of the result.
    OutputLevels crossFade (float* const* output, int channels, int n, float target) noexcept;

private:
    juce::AudioBuffer<float> dry, ring;
    int ringPosition = 0;
    float ramp = 0.0f;
    float step = 0.001f;
};
} // namespace qw
