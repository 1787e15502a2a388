#include "Engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace deess
{
namespace
{
bool supported (Engine::Path path) noexcept
{
    switch (path)
    {
        case Engine::Path::baseline:
            return true;
        case Engine::Path::avx2:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case Engine::Path::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
                && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx2")
                && __builtin_cpu_supports ("fma");
    }
    return false;
}

// The ceiling the environment sets, or the widest path when it names none.
Engine::Path ceiling() noexcept
{
    const char* named = std::getenv ("VERDIGO_ENGINE_PATH");
    for (const auto capped : { Engine::Path::baseline, Engine::Path::avx2 })
        if (named != nullptr && std::strcmp (named, Engine::nameOf (capped)) == 0)
            return capped;
    return Engine::Path::avx512;
}
} // namespace

bool Engine::canRun (Path path) noexcept
{
    return path <= ceiling() && supported (path);
}

const char* Engine::nameOf (Path path) noexcept
{
    switch (path)
    {
        case Path::baseline:
            return "baseline";
        case Path::avx2:
            return "avx2";
        case Path::avx512:
            return "avx512";
    }
    return "baseline";
}

void Engine::start()
{
    chosen = Path::baseline;
    for (const auto available : allPaths)
        if (available <= wanted && canRun (available))
            chosen = available;
    kernel = chosen == Path::avx512 ? runAvx512 : (chosen == Path::avx2 ? runAvx2 : runBaseline);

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
