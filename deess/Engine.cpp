#include "Engine.h"

namespace deess
{
void Engine::start()
{
    kernel = path() == Path::avx512 ? runAvx512 : (path() == Path::avx2 ? runAvx2 : runBaseline);
    // The frame's arrays and the engine's own state stay where they are.
    work.dryL = dryL.data();
    work.dryR = dryR.data();
    work.slide = &slide;
    work.channels = channels.data();

    Core::start();
}

void Engine::reset()
{
    Core::reset();
    // The cleared memories are the channels' again.
    work.held = Work::Holding::channels;
}

void Engine::guard() noexcept
{
    // The kernels guard the carried values and the section memories as they keep them (the
    // four-lane filters in their lanes, whose copies in the channels are read again only after a
    // reset clears them), and a sub-block of no samples changes neither.
}

void Engine::resizeHold (int size)
{
    work.hold.resize (size);
}

void Engine::emptyHold() noexcept
{
    work.hold.empty();
}

void Engine::run (double* left, double* right, int n)
{
    begin (n, work.b);

    analysis.pushMeans (left, right, n);

    if (n != fractionsFor)
    {
        fractionsFor = n;
        for (int i = 0; i < n; ++i)
            work.fractions[i] = static_cast<double> (i + 1) / n;
    }

    work.left = left;
    work.right = right;
    work.peakReduction = 0.0;
    work.peakDetector = loop::silenceDb;

    kernel (work);

    finish (work.b, work.peakReduction, work.peakDetector);
}
} // namespace deess
