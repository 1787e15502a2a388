#pragma once

#include <QwShell/HostInfo.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace qw
{
/*  The song record of each block, read from the host's play head, and its last values published
    for the editor as whole atomics. */
class SongReader
{
public:
    // Takes only what the play head gives and is valid; the defaults stand for the rest.
    HostInfo read (juce::AudioPlayHead* head) noexcept;

    // The record where a block's later part starts: moved on as an engine's frame moves it, one
    // sub-block at a time, so that a piece of a block sees what the frame would have at its start.
    static void advance (HostInfo& song, int samples, double sampleRate) noexcept;

    float bpm() const noexcept { return lastBpm.load(); }
    bool isPlaying() const noexcept { return playing.load(); }
    double ppq() const noexcept { return lastPpq.load(); }
    bool hasPosition() const noexcept { return positioned.load(); }

private:
    std::atomic<float> lastBpm { 120.0f };
    std::atomic<bool> playing { false }, positioned { false };
    std::atomic<double> lastPpq { 0.0 };
};
} // namespace qw
