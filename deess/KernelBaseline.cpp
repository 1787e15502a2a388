/*
 * Sets up the hold's window, gathers a channel's filter memories from whichever layout holds them,
 * and runs a sub-block in two lanes. The hold needs resize, then begin, before a push.
 */
#include "KernelLoop.h"

#include <limits>

namespace deess
{
void RunningMax::resize (int size)
{
    // One allocation serves both arrays: size 4 gives 9 pairs, values in 0 to 3, suffix in 4 to 8.
    storage.assign ((size_t) (2 * size + 1), Pair {});
    values = storage.data();
    suffix = values + size;
    width = 0;
    fresh = true;
}

void RunningMax::begin (int span) noexcept
{
    if (! fresh && span + 1 == width)
        return;
    width = span + 1;
    const Pair none = both (-std::numeric_limits<double>::infinity());
    for (int j = 0; j < width; ++j)
        values[j] = suffix[j] = none;
    // holdPush reads this entry at a run's last position and never writes it, so the prefix alone
    // decides there.
    suffix[width] = none;
    pos = 0;
    fresh = false;
}

Pair RunningMax::push (Pair value) noexcept
{
    // With span 2, pushing 5, 1, 2, 0 returns 5, 5, 5, 2: the fourth push starts a new run and
    // reads suffix[1], the larger of 1 and 2.
    return kernel::holdPush (*this, value);
}

std::array<SectionMemory, 8> Work::memories (int k) const noexcept
{
    switch (held)
    {
        case Holding::channels:
            break;
        case Holding::lanes:
        {
            // Each section pair holds the left and right of its low half, then of its high half.
            auto lane = [this] (int pair, int at) {
                return SectionMemory { lanes[pair][0][at], lanes[pair][1][at], lanes[pair][2][at], lanes[pair][3][at] };
            };
            return { lane (0, k),     lane (1, k),     lane (2, k), lane (0, k + 2),
                     lane (1, k + 2), lane (2, k + 2), lane (3, k), lane (3, k + 2) };
        }
        case Holding::pairs:
        {
            // Each section's inputs are the outputs of the one before it, or the input itself.
            auto section = [this, k] (PairAt in1, PairAt y1) {
                // The + 1 steps rely on PairAt listing each older value right after its newer one.
                return SectionMemory { pairs[in1][k], pairs[in1 + 1][k], pairs[y1][k], pairs[y1 + 1][k] };
            };
            return { section (liveIn1, h1y1),     section (h1y1, h2y1),      section (h2y1, lpy1),
                     section (delayedIn1, lo1y1), section (lo1y1, lo2y1),    section (delayedIn1, hi1y1),
                     section (hi1y1, hi2y1),      section (delayedIn1, bpy1) };
        }
    }
    const Channel& ch = channels[k];
    return { ch.h1, ch.h2, ch.lp, ch.lo1, ch.lo2, ch.hi1, ch.hi2, ch.bp };
}

void runBaseline (Work& work) noexcept
{
    kernel::runLanes<Pair> (work);
}
} // namespace deess
