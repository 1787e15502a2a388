/*
 * Turns what the host's play head reports into one block's song record and keeps a copy that other
 * threads can read. A read starts from the record's defaults, overwrites a field only with a
 * usable value, and then publishes the result. Advancing changes only the caller's record, so the
 * published position stays that of the last read.
 */
#include "SongReader.h"

#include <QwShell/Engine.h>

#include <algorithm>
#include <cmath>

namespace qw
{
namespace
{
bool isBeatUnit (int denominator) noexcept
{
    switch (denominator)
    {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            return true;
        default:
            return false;
    }
}
} // namespace

HostInfo SongReader::read (juce::AudioPlayHead* head) noexcept
{
    HostInfo song;

    if (head != nullptr)
    {
        if (const auto position = head->getPosition())
        {
            // NaN fails the comparison and infinity the finite test, so neither reaches the sums
            // in advance.
            if (const auto tempo = position->getBpm(); tempo.hasValue() && *tempo > 1.0 && std::isfinite (*tempo))
            {
                song.bpm = *tempo;
                song.hasBpm = true;
            }

            song.playing = position->getIsPlaying();

            if (const auto quarters = position->getPpqPosition(); quarters.hasValue() && std::isfinite (*quarters))
            {
                song.ppq = *quarters;
                song.hasPosition = true;
            }

            // Taken as a pair or not at all: 7/12 leaves both defaults, never a 7 over the default
            // denominator.
            if (const auto metre = position->getTimeSignature();
                metre.hasValue() && metre->numerator >= 1 && metre->numerator <= 64 && isBeatUnit (metre->denominator))
            {
                song.timeSigNumerator = metre->numerator;
                song.timeSigDenominator = metre->denominator;
            }
        }
    }

    // Whole values for the message thread, in no order among them: relaxed stores are plain
    // writes, where the default order would lock the bus for each.
    lastBpm.store (static_cast<float> (song.bpm), std::memory_order_relaxed);
    playing.store (song.playing, std::memory_order_relaxed);
    lastPpq.store (song.ppq, std::memory_order_relaxed);
    positioned.store (song.hasPosition, std::memory_order_relaxed);
    return song;
}

void SongReader::advance (HostInfo& song, int samples, double sampleRate) noexcept
{
    if (! (song.playing && song.hasPosition))
        return;
    // The frame's own sum, term by term, gives the same bits.
    for (int done = 0; done < samples; done += subBlockSamples)
    {
        const int m = std::min (subBlockSamples, samples - done);
        // Samples to seconds to quarter notes: 48 samples at 48000 Hz and 120 bpm add 0.001 * 120
        // / 60 = 0.002.
        song.ppq += m / sampleRate * song.bpm / 60.0;
    }
}
} // namespace qw
