#include "Engine.h"

namespace deess
{
void Engine::start()
{
    kernel = path() == Path::avx512 ? runAvx512 : (path() == Path::avx2 ? runAvx2 : runBaseline);

    Core::start();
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
    work.b = begin (n);

    for (int i = 0; i < n; ++i)
        analysis.push ((float) ((left[i] + right[i]) * 0.5));

    if (n != fractionsFor)
    {
        fractionsFor = n;
        for (int i = 0; i < n; ++i)
            work.fractions[i] = static_cast<double> (i + 1) / n;
    }

    work.left = left;
    work.right = right;
    work.dryL = dryL.data();
    work.dryR = dryR.data();
    work.slide = &slide;
    work.channels = channels.data();
    work.peakReduction = 0.0;
    work.peakDetector = loop::silenceDb;

    kernel (work);

    finish (work.b, work.peakReduction, work.peakDetector);
}
} // namespace deess
