/*
 * Runs the sub-block loop in two lanes, and sizes and restarts the running maximum's window for
 * the hold.
 */
#include "KernelLoop.h"

#include <limits>

namespace deess
{
void RunningMax::resize (int size)
{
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
    // At a run's last sample the push reads suffix[width]; minus infinity there leaves the maximum
    // to the current run.
    suffix[width] = none;
    pos = 0;
    fresh = false;
}

Pair RunningMax::push (Pair value) noexcept
{
    return kernel::holdPush (*this, value);
}

void runBaseline (Work& work) noexcept
{
    kernel::runLanes<Pair> (work);
}
} // namespace deess
