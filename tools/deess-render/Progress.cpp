/*
 * Draws a one-line progress bar with the estimated time left on standard error. update decides at
 * each call whether a bar is worth showing, and once shown it keeps redrawing the same line until
 * finish clears it.
 */
#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace deess::render
{
namespace
{
constexpr double quietSeconds = 1.5;
constexpr int barWidth = 40;
} // namespace

bool standardErrorIsTerminal()
{
    return isatty (STDERR_FILENO) == 1;
}

Progress::Progress (bool on, juce::int64 totalSamples)
    : enabled (on)
    , total (totalSamples)
    , begin (std::chrono::steady_clock::now())
{
}

void Progress::update (juce::int64 done)
{
    if (! enabled || total <= 0)
        return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    // The clamp keeps filled between 0 and barWidth, so neither repeat count below goes negative.
    const double share = juce::jlimit (0.0, 1.0, (double) done / (double) total);
    // Elapsed time over share estimates the whole run: 2 s at 80 % gives 2.5 s and no bar, 2 s at
    // 25 % gives 8 s and a bar.
    if (! shown)
    {
        // Only work that will clearly take longer than a few seconds gets a bar.
        if (elapsed.count() < quietSeconds || share <= 0.0 || elapsed.count() / share < 3.0)
            return;
        shown = true;
    }

    const int filled = (int) (share * barWidth);
    const double left = share > 0.0 ? elapsed.count() * (1.0 - share) / share : 0.0;
    std::fprintf (stderr, "\r[%s%s] %3d %%  %.0f s left ", juce::String::repeatedString ("#", filled).toRawUTF8(),
                  juce::String::repeatedString (".", barWidth - filled).toRawUTF8(), (int) (share * 100.0), left);
    std::fflush (stderr);
}

void Progress::finish()
{
    if (shown)
    {
        // Returns to the line's start and erases to its end.
        std::fprintf (stderr, "\r\x1b[K");
        std::fflush (stderr);
        shown = false;
    }
}
} // namespace deess::render
