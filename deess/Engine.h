#pragma once

#include "Core.h"
#include "Kernel.h"

namespace deess
{
/*  The de-esser: a side chain filtered into the detection band around FREQUENCY, read against
    THRESHOLD through a 4 dB knee up to RANGE, held over the look-ahead, and a reduction of the
    delayed sound over the whole band, above the crossover or in a bell.

    The loop runs in the widest lanes the processor offers, chosen once at prepare; every path
    gives the same numbers. */
class Engine : public Core
{
public:
    enum class Path
    {
        baseline, // two lanes, any x86-64
        avx2,     // four lanes (AVX2 with FMA)
        avx512    // eight lanes (AVX-512 F, DQ, VL)
    };

    static constexpr Path allPaths[] = { Path::baseline, Path::avx2, Path::avx512 };

    // Whether this processor runs the path (the baseline always). The environment variable
    // VERDIGO_ENGINE_PATH (baseline, avx2 or avx512) caps the choice for the whole process.
    static bool canRun (Path path) noexcept;
    static const char* nameOf (Path path) noexcept;

    // The path to take from the next prepare on, or the widest available below it.
    void usePath (Path path) noexcept { wanted = path; }
    Path path() const noexcept { return chosen; }

protected:
    void start() override;
    void run (double* left, double* right, int n) override;
    void resizeHold (int size) override;
    void emptyHold() noexcept override;

private:
    Path wanted = Path::avx512, chosen = Path::baseline;
    void (*kernel) (Work&) noexcept = runBaseline;
    Work work;
    int fractionsFor = 0; // the block size work.fractions is for
};
} // namespace deess
