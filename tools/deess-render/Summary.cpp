/*
 * Accumulates reduction readings into a peak, a time-weighted mean and a share above 1 dB, and
 * formats them as one line. add builds running sums segment by segment, and stats divides them by
 * the samples covered, so nothing is stored per reading.
 */
#include "Summary.h"

#include <algorithm>

namespace deess::render
{
void ReductionTally::add (juce::int64 pos, double inForce, double peakSince)
{
    peak = std::max (peak, peakSince);
    if (pos <= last)
    {
        // Readings up to sample 0 only set the value the first segment starts from.
        if (pos <= 0)
            lastInForce = inForce;
        return;
    }

    // The segment from the last reading, a straight line from a to b over n samples.
    const double a = lastInForce, b = inForce, n = (double) (pos - last);
    weighted += 0.5 * (a + b) * n;
    constexpr double edge = 1.0;
    // A segment that crosses 1 dB counts in part: from 0 to 4 dB over 100 samples, 100 * (4 - 1) /
    // 4 = 75 lie above.
    if (a > edge && b > edge)
        above += n;
    else if ((a > edge) != (b > edge))
        above += n * (std::max (a, b) - edge) / std::abs (b - a);
    covered += n;
    last = pos;
    lastInForce = inForce;
}

Stats ReductionTally::stats (juce::int64 length, double sampleRate) const
{
    Stats s;
    s.seconds = sampleRate > 0.0 ? (double) length / sampleRate : 0.0;
    s.peak = peak;
    if (covered > 0.0)
    {
        s.mean = weighted / covered;
        s.shareAbove1 = above / covered;
    }
    return s;
}

juce::String summaryLine (const juce::String& name, const Stats& stats, double realtimeFactor)
{
    return name + ": " + juce::String (stats.seconds, 2) + " s, reduction peak " + juce::String (stats.peak, 1)
        + " dB, mean " + juce::String (stats.mean, 2) + " dB, above 1 dB " + juce::String (stats.shareAbove1 * 100.0, 1)
        + " % of the time, " + juce::String (realtimeFactor, 1) + "x realtime";
}
} // namespace deess::render
