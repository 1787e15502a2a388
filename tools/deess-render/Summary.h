#pragma once

#include "Render.h"

namespace deess::render
{
struct Stats
{
    double seconds = 0.0;     // duration of the audio
    double peak = 0.0;        // largest reduction, dB
    double mean = 0.0;        // mean reduction over the whole duration, dB
    double shareAbove1 = 0.0; // share of the duration with more than 1 dB of reduction, 0 to 1
};

/*  The figures of a render from its report records. The peak is the largest of the records'
    peaks; the mean and the share weigh the reduction in force at each record (the larger
    channel's) by the samples since the record before. */
Stats summarise (const std::vector<Record>& records, juce::int64 length, double sampleRate);

// One line: name, duration, peak and mean reduction, time above 1 dB, realtime factor.
juce::String summaryLine (const juce::String& name, const Stats& stats, double realtimeFactor);
} // namespace deess::render
