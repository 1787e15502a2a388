#pragma once

#include <QwShell/Engine.h>

#include <atomic>

namespace qw
{
/*  The output's peak and RMS for the editor. The audio thread gathers a block's levels, from its
    own measurement or the engine's, and publishes them once a block; the editor takes the peak by
    exchange, so each take covers the time since the one before. */
class OutputMeters
{
public:
    // Replaces every sample of the channels that is not a finite number with 0, and gives the
    // levels of what stays.
    static OutputLevels clean (float* const* channels, int count, int n) noexcept;

    // Levels of a piece of a block added to those of the pieces before it.
    static void add (OutputLevels& total, const OutputLevels& piece) noexcept;

    // A block of n samples in count channels: raises the peak, sets the RMS.
    void publish (const OutputLevels& levels, int count, int n) noexcept;

    // A MIDI product's note-on, so that the page can flash.
    void flash() noexcept { peak.store (1.0f); }

    float takePeak() noexcept { return peak.exchange (0.0f); }
    float rms() const noexcept { return lastRms.load(); }

private:
    std::atomic<float> peak { 0.0f }, lastRms { 0.0f };
};
} // namespace qw
