/*
 * Boils a render's report records down to a few figures and words them as one line. Each record's
 * reduction in force stands for the samples since the record before, so unevenly spaced records
 * still weigh by time.
 */
#include "Summary.h"

#include <algorithm>

namespace deess::render
{
Stats summarise (const std::vector<Record>& records, juce::int64 length, double sampleRate)
{
    Stats s;
    s.seconds = sampleRate > 0.0 ? (double) length / sampleRate : 0.0;

    double weighted = 0.0, above = 0.0;
    juce::int64 previous = 0, covered = 0;
    for (const auto& r : records)
    {
        // Positions are cut at the length: with a length of 1000, records at 600 and 1100 weigh
        // 600 and 400. A repeated position weighs nothing.
        const auto span = std::max<juce::int64> (0, std::min (r.pos, length) - previous);
        const double inForce = std::max (r.redL, r.redR);
        s.peak = std::max (s.peak, r.reduction);
        weighted += inForce * (double) span;
        if (inForce > 1.0)
            above += (double) span;
        covered += span;
        previous = std::max (previous, std::min (r.pos, length));
    }
    // Without this test, an empty list would divide by zero; the mean and share stay 0 instead.
    if (covered > 0)
    {
        s.mean = weighted / (double) covered;
        s.shareAbove1 = above / (double) covered;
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
