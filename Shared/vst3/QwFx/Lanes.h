#pragma once

/*  Helpers for lanes of doubles (two, four or eight at a time), for the kernels that are compiled
    once per instruction set. Internal linkage: every file that includes this compiles its own
    copy with its own instruction set, so a copy built for wider lanes can never stand in for the
    baseline one. */

#include <emmintrin.h>

namespace qw::fx::lanes
{
namespace
{
// The lane masks of comparisons on V: 64-bit integers, all ones where true.
template <typename V>
using Bits = decltype (V {} < V { 1.0 });

template <typename V>
constexpr int laneCount = (int) (sizeof (V) / sizeof (double));

// Every lane x.
template <typename V>
[[gnu::always_inline]] inline V splat (double x) noexcept
{
    return V {} + x;
}

template <typename V>
[[gnu::always_inline]] inline V load (const double* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline void store (double* p, V v) noexcept
{
    __builtin_memcpy (p, &v, sizeof v);
}

// a > b ? a : b, and a < b ? a : b: on two lanes the processor's maximum and minimum, which the
// compiler does not always find in the choice (it then builds each from a comparison and three
// logical instructions); the numbers are the same, NaN included.
template <typename V>
[[gnu::always_inline]] inline V above (V a, V b) noexcept
{
    if constexpr (sizeof (V) == 16)
        return (V) _mm_max_pd ((__m128d) a, (__m128d) b);
    else
        return a > b ? a : b;
}

template <typename V>
[[gnu::always_inline]] inline V below (V a, V b) noexcept
{
    if constexpr (sizeof (V) == 16)
        return (V) _mm_min_pd ((__m128d) a, (__m128d) b);
    else
        return a < b ? a : b;
}

// a < b ? b : a, which is b > a ? b : a.
template <typename V>
[[gnu::always_inline]] inline V larger (V a, V b) noexcept
{
    return above (b, a);
}

template <typename V>
[[gnu::always_inline]] inline V magnitude (V x) noexcept
{
    return (V) ((Bits<V>) x & 0x7fffffffffffffffLL);
}

// Whether any lane of a comparison's mask is set.
template <typename B>
[[gnu::always_inline]] inline bool anyOf (B mask) noexcept
{
    // Two lanes: their sign bits in one instruction, where the compiler moves each lane out.
    if constexpr (sizeof (B) == 16)
        return _mm_movemask_pd ((__m128d) mask) != 0;
    constexpr int lanes = (int) (sizeof (B) / sizeof (mask[0]));
    auto all = mask[0];
    for (int k = 1; k < lanes; ++k)
        all |= mask[k];
    return all != 0;
}

// The largest lane, as a plain loop over the lanes would find it.
template <typename V>
[[gnu::always_inline]] inline double largestOf (V v) noexcept
{
    double m = v[0];
    for (int k = 1; k < laneCount<V>; ++k)
        m = m < v[k] ? v[k] : m;
    return m;
}
} // namespace
} // namespace qw::fx::lanes
