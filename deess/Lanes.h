#pragma once

#include <QwFx/Lanes.h>

#include <cstdint>

namespace deess
{
// Two doubles worked on together, one per lane (the left and right channels side by side).
using Pair = double __attribute__ ((vector_size (16)));

inline Pair both (double x) noexcept
{
    return Pair { x, x };
}

/*  The kernels below are templates over the lane type (two, four or eight doubles) with internal
    linkage: every file that uses them compiles its own copy with its own instruction set, so a
    copy built for wider lanes can never stand in for the baseline one. */

using qw::fx::lanes::splat;

/*  Natural logarithm of each lane, for positive normal numbers, within a few units in the last
    place: the power of two comes out so that the rest lies in [1/√2, √2], whose logarithm is
    summed as 2·atanh (f / (2 + f)). No branches, so both lanes go through each instruction. */
template <typename V>
[[gnu::always_inline]] static inline V logOf (V x) noexcept
{
    using Bits = decltype (x < V {});
    constexpr double ln2High = 6.93147180369123816490e-01, ln2Low = 1.90821492927058770002e-10;
    constexpr double shifter = 4503599627370496.0;

    const Bits bits = (Bits) x;
    const V m = (V) ((bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    const V power = (V) ((bits >> 52) | 0x4330000000000000LL) - (shifter + 1023.0);

    const Bits up = m > splat<V> (1.4142135623730951);
    const V e = up ? power + 1.0 : power;
    const V f = (up ? m * 0.5 : m) - 1.0;

    const V s = f / (2.0 + f);
    const V z = s * s;
    // The terms in pairs joined by z², z⁴, z⁸: short chains that run side by side.
    const V z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const V low = (1.0 / 3.0 + z * (1.0 / 5.0)) + z2 * (1.0 / 7.0 + z * (1.0 / 9.0));
    const V middle = (1.0 / 11.0 + z * (1.0 / 13.0)) + z2 * (1.0 / 15.0 + z * (1.0 / 17.0));
    const V series = (low + z4 * middle) + z8 * (1.0 / 19.0 + z * (1.0 / 21.0));

    return e * ln2High + (e * ln2Low + (2.0 * s + 2.0 * s * z * series));
}

/*  e to the power of each lane, within a few units in the last place; lanes under -700 count as
    -700. x = k·ln 2 + r with |r| ≤ ln 2 / 2: e^r from its series, 2^k put into the exponent. */
template <typename V>
[[gnu::always_inline]] static inline V expOf (V x) noexcept
{
    using Bits = decltype (x < V {});
    constexpr double ln2High = 6.93147180369123816490e-01, ln2Low = 1.90821492927058770002e-10;
    constexpr double shifter = 6755399441055744.0;

    const V floor = splat<V> (-700.0);
    const V floored = x < floor ? floor : x;
    const V shifted = floored * 1.4426950408889634 + shifter;
    const V k = shifted - shifter;
    const V r = (floored - k * ln2High) - k * ln2Low;

    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V low = (1.0 + r) + r2 * (0.5 + r * (1.0 / 6.0));
    const V middle = (1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0 + r * (1.0 / 5040.0));
    const V high = ((1.0 / 40320.0 + r * (1.0 / 362880.0)) + r2 * (1.0 / 3628800.0 + r * (1.0 / 39916800.0)))
        + r4 * (1.0 / 479001600.0);
    const V series = (low + r4 * middle) + r8 * high;

    const Bits scale = ((Bits) shifted - (Bits) splat<V> (shifter) + 1023) << 52;
    return series * (V) scale;
}
} // namespace deess
