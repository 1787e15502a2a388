/*
 * Checks the kernels that clean the frame's input and write its output against plain loops that
 * take one sample at a time. For each path the machine can run, seeded random blocks go through
 * cleanInput and plainClean; the kernel's cleaned samples then feed both writeOutput and
 * plainOutput, along with a random dry signal. The cleaning is asserted first, so a fault there is
 * not mistaken for one in the output. Samples and peaks must agree exactly, so reordering the
 * arithmetic in a plain loop changes what the kernels are held to.
 */
#include <QwFx/FrameKernels.h>
#include <QwFx/Processor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace qw::fx
{
namespace
{
using frame::Kernels;

// Paths other than avx512 and avx2 get the baseline kernels.
Kernels kernelsFor (Processor::Path path)
{
    return path == Processor::Path::avx512
        ? frame::avx512Kernels()
        : (path == Processor::Path::avx2 ? frame::avx2Kernels() : frame::baselineKernels());
}

// The frame's per-sample work written plainly, one sample after another.
double plainClean (const float* left, const float* right, double* inL, double* inR, int m)
{
    double peak = 0.0;
    for (int i = 0; i < m; ++i)
    {
        inL[i] = Processor::clean (left[i]);
        // A null right channel means mono: the cleaned left is copied, so the output step still
        // has two channels to read.
        inR[i] = right != nullptr ? Processor::clean (right[i]) : inL[i];
        peak = std::max (peak, std::max (std::abs (inL[i]), std::abs (inR[i])));
    }
    return peak;
}

// The two peaks differ in mono: peak takes in both computed channels, writtenPeak only those that
// reach the host's buffers. Both are taken in double, before the rounding to float.
frame::OutputResult plainOutput (const frame::OutputInput& in, float* left, float* right)
{
    double peak = 0.0, writtenPeak = 0.0, squares = 0.0;
    bool broken = false;
    for (int i = 0; i < in.m; ++i)
    {
        const double t = in.fractions[i];
        const double b = in.b0 + (in.b1 - in.b0) * t;
        const double wet = (in.m0 + (in.m1 - in.m0) * t) * (1.0 - b);
        const double gn = in.g0 + (in.g1 - in.g0) * t;
        // Bypass pulls the gain towards 1 while it takes the wet share to 0: with b = 1 and gn =
        // 0.5, g = 0.5 + 1 · 0.5 = 1, and the dry signal passes at its own level.
        const double g = gn + b * (1.0 - gn);
        const double u = in.gate0 + (in.gate1 - in.gate0) * t;
        // A smooth step with level ends: 0 stays 0, 1 stays 1, and u = 0.8 gives 0.64 · 1.4 =
        // 0.896.
        const double fade = u * u * (3.0 - 2.0 * u);
        double l = (in.dryL[i] + wet * (in.inL[i] - in.dryL[i])) * g * fade;
        double r = (in.dryR[i] + wet * (in.inR[i] - in.dryR[i])) * g * fade;
        // Negated range checks, because a comparison with NaN is false and NaN must count as
        // broken too. One bad channel silences both for that sample, even in mono, where r is
        // computed but not written.
        if (! (l > -1e9 && l < 1e9) || ! (r > -1e9 && r < 1e9))
        {
            l = r = 0.0;
            broken = true;
        }
        left[i] = (float) l;
        // The product of two floats fits a double exactly; only the additions round, so the sum
        // depends on their order.
        squares += (double) left[i] * left[i];
        writtenPeak = std::max (writtenPeak, std::abs (l));
        if (right != nullptr)
        {
            right[i] = (float) r;
            squares += (double) right[i] * right[i];
            writtenPeak = std::max (writtenPeak, std::abs (r));
        }
        peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
    }
    return { peak, broken, writtenPeak, squares };
}

// The mix, gain, bypass and gate before and after a sub-block's step.
struct GlideSet
{
    const char* name;
    double m0, m1, g0, g1, b0, b1, gate0, gate1;
};

constexpr GlideSet glideSets[] = {
    { "moving", 0.3, 0.35, 1.7, 1.65, 0.1, 0.2, 0.4, 0.5 },
    { "resting", 0.6, 0.6, 1.3, 1.3, 0.2, 0.2, 1.0, 1.0 },
    { "resting, all passed", 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0, 1.0 },
    { "resting, gate closing", 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 1.0, 0.8 },
    { "resting, bypassed", 1.0, 1.0, 0.5, 0.5, 1.0, 1.0, 1.0, 1.0 },
};

/*  Every path's cleaning and output against the plain per-sample loop, bit for bit, on odd and
    full sub-block sizes, mono and stereo, with broken, tiny and out-of-range samples among normal
    ones, and glides moving or at rest; the host's samples past the sub-block stay untouched. The meters' sum of squares
   is added in another order, so it agrees to rounding. */
TEST (FrameKernels, EveryPathMatchesThePlainLoopBitForBit)
{
    constexpr int size = Processor::maxBlock;
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               1e-25f,
                               -3e-21f,
                               70.0f,
                               -1e8f };
    for (const auto path : Processor::allPaths)
    {
        if (! Processor::canRun (path))
            continue;
        SCOPED_TRACE (Processor::nameOf (path));
        const auto kernels = kernelsFor (path);
        // Seeded afresh for each path, so all of them meet the same samples.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> sample (-1.5f, 1.5f);
        std::uniform_int_distribution<int> pick (0, 40);

        for (int round = 0; round < 400; ++round)
        {
            const int m = round % 5 == 0 ? size : 1 + round % size;
            const bool mono = round % 3 == 0;
            // Eight samples more than the largest block, so that a write past m has somewhere to
            // show.
            std::vector<float> left (size + 8), right (size + 8);
            for (auto* channel : { &left, &right })
                for (auto& x : *channel)
                {
                    const int p = pick (random);
                    // Only even rounds draw specials, each sample with a chance of 7 in 41; odd
                    // rounds hold ordinary samples alone.
                    x = p < 7 && round % 2 == 0 ? specials[p] : sample (random);
                }

            std::array<double, size> inL {}, inR {}, plainL {}, plainR {};
            const double peak =
                kernels.cleanInput (left.data(), mono ? nullptr : right.data(), inL.data(), inR.data(), m);
            const double plainPeak =
                plainClean (left.data(), mono ? nullptr : right.data(), plainL.data(), plainR.data(), m);
            ASSERT_EQ (peak, plainPeak) << round;
            // Compares bytes rather than values, which also tells -0 from 0.
            ASSERT_EQ (std::memcmp (inL.data(), plainL.data(), sizeof (double) * (size_t) m), 0) << round;
            ASSERT_EQ (std::memcmp (inR.data(), plainR.data(), sizeof (double) * (size_t) m), 0) << round;

            std::array<double, size> dryL {}, dryR {}, fractions {};
            for (int i = 0; i < m; ++i)
            {
                dryL[(size_t) i] = sample (random);
                // 5e9 in the dry right channel drives the moving, mixed and bypassed sets past
                // 1e9, so they must report broken. With full mix and no bypass it cancels out,
                // down to rounding.
                dryR[(size_t) i] = round % 7 == 0 && i == m / 2 ? 5e9 : sample (random);
                // Ends at exactly 1, so a glide reaches its end value on the last sample: m = 4
                // gives 0.25, 0.5, 0.75, 1.
                fractions[(size_t) i] = (double) (i + 1) / m;
            }
            for (const auto& g : glideSets)
            {
                SCOPED_TRACE (g.name);
                const frame::OutputInput out { inL.data(), inR.data(), dryL.data(), dryR.data(), fractions.data(),
                                               m,          g.m0,       g.m1,        g.g0,        g.g1,
                                               g.b0,       g.b1,       g.gate0,     g.gate1 };
                // Both sides start from the host's samples and are compared over their whole
                // length, so a write past m, or to the right channel in mono, is caught.
                auto lanesL = left, lanesR = right, plainOutL = left, plainOutR = right;
                const auto got = kernels.writeOutput (out, lanesL.data(), mono ? nullptr : lanesR.data());
                const auto want = plainOutput (out, plainOutL.data(), mono ? nullptr : plainOutR.data());
                ASSERT_EQ (got.peak, want.peak) << round;
                ASSERT_EQ (got.broken, want.broken) << round;
                ASSERT_EQ (got.writtenPeak, want.writtenPeak) << round;
                ASSERT_NEAR (got.squares, want.squares, 1e-12 * want.squares) << round;
                ASSERT_EQ (std::memcmp (lanesL.data(), plainOutL.data(), sizeof (float) * lanesL.size()), 0) << round;
                ASSERT_EQ (std::memcmp (lanesR.data(), plainOutR.data(), sizeof (float) * lanesR.size()), 0) << round;
            }
        }
    }
}
} // namespace
} // namespace qw::fx
