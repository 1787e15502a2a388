#pragma once

#include <juce_core/juce_core.h>

namespace deess::render
{
struct Stats
{
    double seconds = 0.0;     // duration of the audio
    double peak = 0.0;        // largest reduction, dB
    double mean = 0.0;        // mean reduction over the whole duration, dB
    double shareAbove1 = 0.0; // share of the duration with more than 1 dB of reduction, 0 to 1
};

/*  The reduction over a render, taken after every block the engine runs, whatever the report
    cadence: the reduction in force then (the larger channel's) at its output sample, and the
    largest since the block before. Between two readings the reduction in force is taken to move
    in a straight line, so the figures hardly depend on the block size either. */
class ReductionTally
{
public:
    // A reading at output sample pos; readings come in order, and those before the output's
    // first sample (the look-ahead) count only for the peak.
    void add (juce::int64 pos, double inForce, double peakSince);

    Stats stats (juce::int64 length, double sampleRate) const;

private:
    juce::int64 last = 0;
    double lastInForce = 0.0, peak = 0.0;
    double weighted = 0.0, above = 0.0, covered = 0.0;
};

// One line: name, duration, peak and mean reduction, time above 1 dB, realtime factor.
juce::String summaryLine (const juce::String& name, const Stats& stats, double realtimeFactor);
} // namespace deess::render
