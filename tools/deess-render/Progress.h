#pragma once

#include <juce_core/juce_core.h>

#include <chrono>

namespace deess::render
{
bool standardErrorIsTerminal();

/*  A progress bar on standard error. It stays hidden through the first seconds, so a short
    render prints nothing, and is only ever drawn when enabled (standard error a terminal). */
class Progress
{
public:
    Progress (bool enabled, juce::int64 total);

    void update (juce::int64 done);
    // Clears the bar's line if it was drawn.
    void finish();

private:
    const bool enabled;
    const juce::int64 total;
    const std::chrono::steady_clock::time_point begin;
    bool shown = false;
};
} // namespace deess::render
