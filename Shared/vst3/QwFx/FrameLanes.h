#pragma once

// The frame's per-sample work in lanes of V, included once by each instruction set's file.
// Everything here, the lane helpers included, has internal linkage, so each file keeps its own
// copy; every expression keeps the plain per-sample order of operations, and no multiply is
// fused with an add, so each path gives the same numbers.

#include "FrameKernels.h"
#include "Lanes.h"

#include <emmintrin.h>
#include <type_traits>

namespace qw::fx::frame
{
namespace
{
using namespace lanes;

// F is the vector of as many floats as V has doubles.
template <typename V, typename F>
[[gnu::always_inline]] inline V loadFloats (const float* p) noexcept
{
    if constexpr (sizeof (V) == 16)
    {
        // The two floats as the low half of a register, widened by one instruction: the compiler
        // would widen them one at a time.
        double both;
        __builtin_memcpy (&both, p, sizeof both);
        return (V) _mm_cvtps_pd (_mm_castpd_ps (_mm_set_sd (both)));
    }
    else
    {
        F f;
        __builtin_memcpy (&f, p, sizeof f);
        return __builtin_convertvector(f, V);
    }
}

template <typename V, typename F>
[[gnu::always_inline]] inline void storeFloats (float* p, V v) noexcept
{
    const auto f = __builtin_convertvector(v, F);
    __builtin_memcpy (p, &f, sizeof f);
}

template <typename V>
[[gnu::always_inline]] inline V cleaned (V x) noexcept
{
    // Neither tiny nor NaN (which fails the comparison).
    const auto keep = magnitude (x) >= splat<V> (tiny);
    // The limits in the forms of the processor's maximum and minimum; they differ from the plain
    // comparisons only for NaN, which keep drops.
    const V y = below (above (x, splat<V> (-sampleLimit)), splat<V> (sampleLimit));
    return keep ? y : V {};
}

// A group of lanes from i on; the last group of a sub-block goes through a padded copy, so that
// nothing past the host's samples is read.
template <typename V, typename F>
[[gnu::always_inline]] inline V cleanGroup (const float* from, int i, int m, double* to) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    V x;
    if (i + lanes <= m)
    {
        x = loadFloats<V, F> (from + i);
    }
    else
    {
        float padded[lanes] {};
        for (int k = 0; k < m - i; ++k)
            padded[k] = from[i + k];
        x = loadFloats<V, F> (padded);
    }
    const V y = cleaned (x);
    store (to + i, y);
    return y;
}

template <typename V, typename F>
double cleanInputLanes (const float* left, const float* right, double* inL, double* inR, int m) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    V peak {};
    for (int i = 0; i < m; i += lanes)
    {
        const V l = cleanGroup<V, F> (left, i, m, inL);
        const V r = right != nullptr ? cleanGroup<V, F> (right, i, m, inR) : l;
        if (right == nullptr)
            store (inR + i, l);
        peak = larger (peak, larger (magnitude (l), magnitude (r)));
    }
    return largestOf (peak);
}

// The lanes as the 32-bit floats they are written as, back in doubles.
template <typename V, typename F>
[[gnu::always_inline]] inline V asWritten (V v) noexcept
{
    return __builtin_convertvector(__builtin_convertvector(v, F), V);
}

// How the output's glides stand over a sub-block: moving (or the gate fading); at rest with the
// gate open; at rest with everything passed as it is (all wet, unity gain, no bypass).
enum class Glides
{
    moving,
    resting,
    unity
};

template <typename V, typename F, Glides glides>
[[gnu::always_inline]] inline OutputResult writeOutputWith (const OutputInput& in, float* left, float* right) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    const int m = in.m;
    const double db = in.b1 - in.b0, dm = in.m1 - in.m0, dg = in.g1 - in.g0, du = in.gate1 - in.gate0;
    const V guard = splat<V> (outputGuard), unity = splat<V> (1.0);
    // At rest, the per-sample values of the glides are their values before the step.
    const V restingWet = splat<V> (in.m0 * (1.0 - in.b0)), restingGain = splat<V> (in.g0 + in.b0 * (1.0 - in.g0));
    V index {};
    for (int k = 0; k < lanes; ++k)
        index[k] = (double) k;

    V peakL {}, peakR {}, squares {};
    Bits<V> bad {};
    // A group of lanes from i on; only the last group of a sub-block may be partial, its lanes
    // past the sub-block counting for nothing.
    auto group = [&](int i, auto partial) __attribute__ ((always_inline))
    {
        const V dL = load<V> (in.dryL + i), dR = load<V> (in.dryR + i);
        V l, r;
        if constexpr (glides == Glides::moving)
        {
            const V t = load<V> (in.fractions + i);
            const V b = in.b0 + db * t;
            const V wet = (in.m0 + dm * t) * (unity - b);
            const V gn = in.g0 + dg * t;
            const V g = gn + b * (unity - gn);
            const V u = in.gate0 + du * t;
            const V fade = u * u * (3.0 - 2.0 * u);
            l = (dL + wet * (load<V> (in.inL + i) - dL)) * g * fade;
            r = (dR + wet * (load<V> (in.inR + i) - dR)) * g * fade;
        }
        else if constexpr (glides == Glides::resting)
        {
            l = (dL + restingWet * (load<V> (in.inL + i) - dL)) * restingGain;
            r = (dR + restingWet * (load<V> (in.inR + i) - dR)) * restingGain;
        }
        else
        {
            l = dL + (load<V> (in.inL + i) - dL);
            r = dR + (load<V> (in.inR + i) - dR);
        }

        // Within the guard on both sides (NaN is not): the magnitude below it.
        const V sizeL = magnitude (l), sizeR = magnitude (r);
        const auto ok = (sizeL < guard) & (sizeR < guard);
        l = ok ? l : V {};
        r = ok ? r : V {};
        const V keptL = ok ? sizeL : V {}, keptR = ok ? sizeR : V {};
        const V wl = asWritten<V, F> (l);
        V sq = wl * wl;
        if (right != nullptr)
        {
            const V wr = asWritten<V, F> (r);
            sq = sq + wr * wr;
        }
        if constexpr (partial)
        {
            const auto valid = index + (double) i < splat<V> ((double) m);
            bad |= valid & ~ok;
            peakL = valid ? larger (peakL, keptL) : peakL;
            peakR = valid ? larger (peakR, keptR) : peakR;
            squares = squares + (valid ? sq : V {});

            float padded[2][laneCount<V>];
            storeFloats<V, F> (padded[0], l);
            storeFloats<V, F> (padded[1], r);
            for (int k = 0; k < m - i; ++k)
            {
                left[i + k] = padded[0][k];
                if (right != nullptr)
                    right[i + k] = padded[1][k];
            }
        }
        else
        {
            bad |= ~ok;
            peakL = larger (peakL, keptL);
            peakR = larger (peakR, keptR);
            squares = squares + sq;
            storeFloats<V, F> (left + i, l);
            if (right != nullptr)
                storeFloats<V, F> (right + i, r);
        }
    };
    int i = 0;
    for (; i + lanes <= m; i += lanes)
        group (i, std::false_type {});
    if (i < m)
        group (i, std::true_type {});

    const double both = largestOf (larger (peakL, peakR));
    double sum = 0.0;
    for (int k = 0; k < lanes; ++k)
        sum += squares[k];
    return { both, anyOf (bad), right != nullptr ? both : largestOf (peakL), sum };
}

/*  A glide at rest gives its value at every sample (x + 0·t is x), and an open gate a fade of 1,
    so a sub-block whose glides rest skips their arithmetic, and one that passes everything as it
    is the multiplies by 1: the numbers are the same to the bit. */
template <typename V, typename F>
OutputResult writeOutputLanes (const OutputInput& in, float* left, float* right) noexcept
{
    const bool resting = in.m0 == in.m1 && in.g0 == in.g1 && in.b0 == in.b1 && in.gate0 == 1.0 && in.gate1 == 1.0;
    if (! resting)
        return writeOutputWith<V, F, Glides::moving> (in, left, right);
    if (in.m0 * (1.0 - in.b0) == 1.0 && in.g0 + in.b0 * (1.0 - in.g0) == 1.0)
        return writeOutputWith<V, F, Glides::unity> (in, left, right);
    return writeOutputWith<V, F, Glides::resting> (in, left, right);
}
} // namespace
} // namespace qw::fx::frame
