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

// Lanes of unsigned 64-bit integers, as many as a lane type of that many bytes has doubles.
template <int bytes>
struct UnsignedLanes;
template <>
struct UnsignedLanes<16>
{
    using Type = unsigned long long __attribute__ ((vector_size (16)));
};
template <>
struct UnsignedLanes<32>
{
    using Type = unsigned long long __attribute__ ((vector_size (32)));
};
template <>
struct UnsignedLanes<64>
{
    using Type = unsigned long long __attribute__ ((vector_size (64)));
};

/*  The constants of the logarithm and the exponential, as lanes, read through a pointer the
    compiler cannot see through: it then takes each as a memory operand of the instruction that
    uses it, where it would otherwise build it from one double with a load and a shuffle on two
    lanes, or a broadcast on more, every time. The values are the same either way. */
template <typename V>
struct Terms
{
    // The logarithm: the reduction to [1/√2, √2] and the series' coefficients, 1/3 to 1/21.
    V rootTwo, half, one, two, shiftedBias, ln2High, ln2Low;
    V odd[10];
    // The exponential: the floor, 1/ln 2 and the shifter, and the series' coefficients, 1/2! to 1/12!.
    V floor, log2e, shifter;
    V factorial[11];
};

template <typename V>
constexpr Terms<V> termsFor() noexcept
{
    constexpr double ln2High = 6.93147180369123816490e-01, ln2Low = 1.90821492927058770002e-10;
    auto l = [] (double x) { return V {} + x; };
    return { l (1.4142135623730951),
             l (0.5),
             l (1.0),
             l (2.0),
             l (4503599627370496.0 + 1023.0),
             l (ln2High),
             l (ln2Low),
             { l (1.0 / 3.0), l (1.0 / 5.0), l (1.0 / 7.0), l (1.0 / 9.0), l (1.0 / 11.0), l (1.0 / 13.0),
               l (1.0 / 15.0), l (1.0 / 17.0), l (1.0 / 19.0), l (1.0 / 21.0) },
             l (-700.0),
             l (1.4426950408889634),
             l (6755399441055744.0),
             { l (0.5), l (1.0 / 6.0), l (1.0 / 24.0), l (1.0 / 120.0), l (1.0 / 720.0), l (1.0 / 5040.0),
               l (1.0 / 40320.0), l (1.0 / 362880.0), l (1.0 / 3628800.0), l (1.0 / 39916800.0),
               l (1.0 / 479001600.0) } };
}

template <typename V>
constexpr Terms<V> terms = termsFor<V>();

template <typename V>
[[gnu::always_inline]] static inline const Terms<V>& termsInMemory() noexcept
{
    const Terms<V>* p = &terms<V>;
    __asm__("" : "+r"(p));
    return *p;
}

/*  Natural logarithm of each lane, for positive normal numbers, within a few units in the last
    place: the power of two comes out so that the rest lies in [1/√2, √2], whose logarithm is
    summed as 2·atanh (f / (2 + f)). No branches, so both lanes go through each instruction. */
template <typename V>
[[gnu::always_inline]] static inline V logOf (V x) noexcept
{
    using Bits = decltype (x < V {});
    const Terms<V>& c = termsInMemory<V>();

    // Unsigned, so that the exponent comes down with a logical shift, which every lane width
    // has (x is positive: the sign bit is clear).
    using Unsigned = typename UnsignedLanes<(int) sizeof (V)>::Type;
    const Bits bits = (Bits) x;
    const V m = (V) ((bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    const V power = (V) (((Unsigned) bits >> 52) | 0x4330000000000000ULL) - c.shiftedBias;

    const Bits up = m > c.rootTwo;
    // Adding 1 or exactly 0: a mask and an add, where a choice takes three instructions on two lanes.
    const V e = power + (V) (up & (Bits) c.one);
    const V f = (up ? m * c.half : m) - c.one;

    const V s = f / (c.two + f);
    const V z = s * s;
    // The terms in pairs joined by z², z⁴, z⁸: short chains that run side by side.
    const V z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    const V* k = c.odd;
    const V low = (k[0] + z * k[1]) + z2 * (k[2] + z * k[3]);
    const V middle = (k[4] + z * k[5]) + z2 * (k[6] + z * k[7]);
    const V series = (low + z4 * middle) + z8 * (k[8] + z * k[9]);

    return e * c.ln2High + (e * c.ln2Low + (2.0 * s + 2.0 * s * z * series));
}

/*  e to the power of each lane, within a few units in the last place; lanes under -700 count as
    -700. x = k·ln 2 + r with |r| ≤ ln 2 / 2: e^r from its series, 2^k put into the exponent. */
template <typename V>
[[gnu::always_inline]] static inline V expOf (V x) noexcept
{
    using Bits = decltype (x < V {});
    const Terms<V>& c = termsInMemory<V>();

    const V floored = x < c.floor ? c.floor : x;
    const V shifted = floored * c.log2e + c.shifter;
    const V k = shifted - c.shifter;
    const V r = (floored - k * c.ln2High) - k * c.ln2Low;

    const V r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const V* f = c.factorial;
    const V low = (c.one + r) + r2 * (f[0] + r * f[1]);
    const V middle = (f[2] + r * f[3]) + r2 * (f[4] + r * f[5]);
    const V high = ((f[6] + r * f[7]) + r2 * (f[8] + r * f[9])) + r4 * f[10];
    const V series = (low + r4 * middle) + r8 * high;

    const Bits scale = ((Bits) shifted - (Bits) c.shifter + 1023) << 52;
    return series * (V) scale;
}
} // namespace deess
