#pragma once

// The sub-block loop in lanes of V, included once by each instruction set's file. Everything here,
// the frame's lane helpers included, has internal linkage, so each file keeps its own copy. Every
// expression keeps the plain loop's order of operations (and no multiply is fused with an add),
// so each path rounds every number the same way.

#include "Kernel.h"

#include <QwFx/Lanes.h>

namespace deess::kernel
{
namespace
{
using Quad = double __attribute__ ((vector_size (32)));
using qw::fx::lanes::anyOf;
using qw::fx::lanes::below;
using qw::fx::lanes::larger;
using qw::fx::lanes::largestOf;
using qw::fx::lanes::load;
using qw::fx::lanes::store;

template <typename V>
[[gnu::always_inline]] inline V between (V from, V to, V t) noexcept
{
    return from + (to - from) * t;
}

// One direct-form-I step of a section over the lanes, the trail being the last two inputs and outputs.
template <typename V>
[[gnu::always_inline]] inline V section (const V* c, V x, V x1, V x2, V y1, V y2) noexcept
{
    return c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
}

// A number guarded as SectionMemory::clean does (limit infinity) or as the carried values are
// (limit carriedLimit): broken, too large or denormal-small numbers become 0; NaN fails both tests.
template <typename Q>
[[gnu::always_inline]] inline Q tidied (Q v, double limit) noexcept
{
    const Q size = qw::fx::lanes::magnitude (v);
    return ((size < limit) & (size >= loop::tiny)) ? v : Q {};
}

template <typename Q>
[[gnu::always_inline]] inline Q tidied (Q v) noexcept
{
    return tidied (v, __builtin_inf());
}

[[gnu::always_inline]] inline Pair lowHalf (Quad q) noexcept
{
    return __builtin_shufflevector (q, q, 0, 1);
}

[[gnu::always_inline]] inline Pair highHalf (Quad q) noexcept
{
    return __builtin_shufflevector (q, q, 2, 3);
}

// H: the RunningMax, or a copy of its place in the run that a loop keeps to itself (in registers,
// where the rows written meanwhile might otherwise be taken to overwrite it).
template <typename H>
[[gnu::always_inline]] inline Pair holdPush (H& h, Pair value) noexcept
{
    if (h.pos == 0)
    {
        // The previous run is complete: its suffix maxima, once.
        for (int j = h.width - 1; j >= 0; --j)
            h.suffix[j] = larger (h.values[j], h.suffix[j + 1]);
        h.prefix = value;
    }
    else
    {
        h.prefix = larger (h.prefix, value);
    }
    h.values[h.pos] = value;
    const Pair most = larger (h.suffix[h.pos + 1], h.prefix);
    h.pos = h.pos + 1 == h.width ? 0 : h.pos + 1;
    return most;
}

// How a sub-block's output is made: with the weights of the modes, listening and bypass moving
// inside it (or any of them between 0 and 1), or with one mode in force and nothing else.
enum class Mix
{
    gliding,
    wideband,
    split,
    bell
};

// One mode fully in force, no listening and no bypass, all standing still: the mix that takes
// only that mode's terms. The weights are then exactly 1 and 0, so its numbers are those of the
// full formula but for the sign of a zero.
inline Mix mixOf (const SubBlock& b) noexcept
{
    const bool still = b.sp0 == b.sp1 && b.bl0 == b.bl1 && b.lc0 == 0.0 && b.lc1 == 0.0 && b.lb0 == 0.0 && b.lb1 == 0.0
        && b.byp0 == 0.0 && b.byp1 == 0.0;
    if (! still)
        return Mix::gliding;
    if (b.sp0 == 1.0 && b.bl0 == 0.0)
        return Mix::split;
    if (b.sp0 == 0.0 && b.bl0 == 0.0)
        return Mix::wideband;
    if (b.sp0 == 0.0 && b.bl0 == 1.0)
        return Mix::bell;
    return Mix::gliding;
}

// Which rows a mix's output reads; the others are not written.
struct Rows
{
    bool band, crossover, bell;
};

constexpr Rows rowsFor (Mix mix) noexcept
{
    return { mix == Mix::gliding, mix == Mix::gliding || mix == Mix::split, mix == Mix::gliding || mix == Mix::bell };
}

// The detector's band signal and the two mean squares, one sample after another.
template <bool keepBand>
[[gnu::always_inline]] inline void powers (Work& w, int i, Pair x, Pair s, Pair& band, Pair& fullS, Pair& full) noexcept
{
    const double aDet = w.b.aDet, aFull = w.b.aFull;
    band += aDet * (s * s - band);
    fullS += aDet * (x * x - fullS);
    full = fullS > full ? fullS : full + aFull * (fullS - full);
    const Pair bandPower = 2.0 * band + loop::powerFloor, fullPower = 2.0 * full + loop::powerFloor;
    for (int k = 0; k < 2; ++k)
    {
        if constexpr (keepBand)
            w.detected[k][i] = s[k];
        w.bandPower[k][i] = bandPower[k];
        w.fullPower[k][i] = fullPower[k];
    }
}

struct Powers
{
    Pair band, fullS, full;
};

Powers powersOf (const Channel* ch) noexcept
{
    return { Pair { ch[0].band, ch[1].band }, Pair { ch[0].fullS, ch[1].fullS }, Pair { ch[0].full, ch[1].full } };
}

// The smoothed values kept for the next sub-block, guarded.
void keepPowers (Channel* ch, const Powers& p) noexcept
{
    const Pair band = tidied (p.band, loop::carriedLimit), fullS = tidied (p.fullS, loop::carriedLimit),
               full = tidied (p.full, loop::carriedLimit);
    for (int k = 0; k < 2; ++k)
    {
        ch[k].band = band[k];
        ch[k].fullS = fullS[k];
        ch[k].full = full[k];
    }
}

// Every sample of a two-lane filter loop, step (i, c) with c the design's numbers in both lanes:
// while the design slides, each sample's, spread for it; else the design in force, spread once
// and kept while it stays, for all samples, two a turn, so that the shift of the memories is a
// renaming rather than copies.
template <typename Spread, typename Step>
[[gnu::always_inline]] inline void eachSample (Work& w, Spread&& spread, Step&& step) noexcept
{
    Slide& slide = *w.slide;
    const int n = w.b.n;
    if (slide.sliding())
    {
        Pair c[designSize];
        for (int i = 0; i < n; ++i)
        {
            spread (c, slide.at (i, n));
            step (i, c);
        }
        return;
    }
    if (w.pairDesignFor != slide.version())
    {
        for (int k = 0; k < designSize; ++k)
            w.pairDesign[k] = both (slide.current()[(size_t) k]);
        w.pairDesignFor = slide.version();
    }
    const Pair* c = w.pairDesign;
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        step (i, c);
        step (i + 1, c);
    }
    if (i < n)
        step (i, c);
}

/*  Two-lane filters: the detector (H1, H2, LP) on the live input here; the delayed sound's
    crossover and bell in a loop of their own (filterDelayedPairs). */
// The memories of the two-lane filters: held in pairs, or the channels' (after a reset).
[[gnu::always_inline]] inline Pair memoryPair (const Work& w, Work::PairAt at, bool held, double SectionMemory::*field,
                                               SectionMemory Channel::*section) noexcept
{
    return held ? w.pairs[at] : Pair { w.channels[0].*section.*field, w.channels[1].*section.*field };
}

template <typename V, Mix mix>
void filterDetectorPairs (Work& w, bool held) noexcept
{
    using M = SectionMemory;
    using C = Channel;
    Pair in1 = memoryPair (w, Work::liveIn1, held, &M::x1, &C::h1),
         in2 = memoryPair (w, Work::liveIn2, held, &M::x2, &C::h1);
    Pair a1 = memoryPair (w, Work::h1y1, held, &M::y1, &C::h1), a2 = memoryPair (w, Work::h1y2, held, &M::y2, &C::h1);
    Pair b1 = memoryPair (w, Work::h2y1, held, &M::y1, &C::h2), b2 = memoryPair (w, Work::h2y2, held, &M::y2, &C::h2);
    Pair c1 = memoryPair (w, Work::lpy1, held, &M::y1, &C::lp), c2 = memoryPair (w, Work::lpy2, held, &M::y2, &C::lp);
    Powers p = powersOf (w.channels);

    auto spread = [] (Pair* c, const double* d)
    {
        for (int k = place::h1; k < place::lo; ++k)
            c[k] = both (d[k]);
        c[place::norm] = both (d[place::norm]);
    };
    auto step = [&](int i, const Pair* c) __attribute__ ((always_inline))
    {
        const Pair x { w.left[i], w.right[i] };
        const Pair y1 = section (c + place::h1, x, in1, in2, a1, a2);
        const Pair y2 = section (c + place::h2, y1, a1, a2, b1, b2);
        const Pair y3 = section (c + place::lp, y2, b1, b2, c1, c2);
        in2 = in1;
        in1 = x;
        a2 = a1;
        a1 = y1;
        b2 = b1;
        b1 = y2;
        c2 = c1;
        c1 = y3;
        powers<rowsFor (mix).band> (w, i, x, y3 * c[place::norm], p.band, p.fullS, p.full);
    };

    eachSample (w, spread, step);

    // Guarded as they are kept, the outputs only (as the four-lane filters keep theirs): the
    // input memories hold the cleaned input and the outputs of the section before.
    const Pair kept[] = { in1, in2, tidied (a1), tidied (a2), tidied (b1), tidied (b2), tidied (c1), tidied (c2) };
    for (int k = 0; k < 8; ++k)
        w.pairs[Work::liveIn1 + k] = kept[k];
    keepPowers (w.channels, p);
}

// The delayed sound's crossover and bell in two lanes.
template <typename V, Mix mix>
void filterDelayedPairs (Work& w, bool held) noexcept
{
    using M = SectionMemory;
    using C = Channel;
    Pair in1 = memoryPair (w, Work::delayedIn1, held, &M::x1, &C::lo1);
    Pair in2 = memoryPair (w, Work::delayedIn2, held, &M::x2, &C::lo1);
    Pair lo1a = memoryPair (w, Work::lo1y1, held, &M::y1, &C::lo1),
         lo1b = memoryPair (w, Work::lo1y2, held, &M::y2, &C::lo1);
    Pair lo2a = memoryPair (w, Work::lo2y1, held, &M::y1, &C::lo2),
         lo2b = memoryPair (w, Work::lo2y2, held, &M::y2, &C::lo2);
    Pair hi1a = memoryPair (w, Work::hi1y1, held, &M::y1, &C::hi1),
         hi1b = memoryPair (w, Work::hi1y2, held, &M::y2, &C::hi1);
    Pair hi2a = memoryPair (w, Work::hi2y1, held, &M::y1, &C::hi2),
         hi2b = memoryPair (w, Work::hi2y2, held, &M::y2, &C::hi2);
    Pair bpa = memoryPair (w, Work::bpy1, held, &M::y1, &C::bp), bpb = memoryPair (w, Work::bpy2, held, &M::y2, &C::bp);

    auto spread = [] (Pair* c, const double* d)
    {
        for (int k = place::lo; k < place::norm; ++k)
            c[k] = both (d[k]);
    };
    auto step = [&](int i, const Pair* c) __attribute__ ((always_inline))
    {
        const Pair d { w.dryL[i], w.dryR[i] };
        const Pair lo1 = section (c + place::lo, d, in1, in2, lo1a, lo1b);
        const Pair lo2 = section (c + place::lo, lo1, lo1a, lo1b, lo2a, lo2b);
        const Pair hi1 = section (c + place::hi, d, in1, in2, hi1a, hi1b);
        const Pair hi2 = section (c + place::hi, hi1, hi1a, hi1b, hi2a, hi2b);
        const Pair bell = section (c + place::bp, d, in1, in2, bpa, bpb);
        in2 = in1;
        in1 = d;
        lo1b = lo1a;
        lo1a = lo1;
        lo2b = lo2a;
        lo2a = lo2;
        hi1b = hi1a;
        hi1a = hi1;
        hi2b = hi2a;
        hi2a = hi2;
        bpb = bpa;
        bpa = bell;
        for (int k = 0; k < 2; ++k)
        {
            if constexpr (rowsFor (mix).crossover)
            {
                w.lows[k][i] = lo2[k];
                w.highs[k][i] = hi2[k];
            }
            if constexpr (rowsFor (mix).bell)
                w.bells[k][i] = bell[k];
        }
    };

    eachSample (w, spread, step);

    // Guarded as the detector's are: the outputs only.
    const Pair kept[] = { in1,           in2,           tidied (lo1a), tidied (lo1b), tidied (lo2a), tidied (lo2b),
                          tidied (hi1a), tidied (hi1b), tidied (hi2a), tidied (hi2b), tidied (bpa),  tidied (bpb) };
    for (int k = 0; k < 12; ++k)
        w.pairs[Work::delayedIn1 + k] = kept[k];
}

/*  Four-lane filters: the detector's chain of both channels beside the delayed sound's, so that
    every section runs in one instruction with another. Left and right in each half:
      A = H1 | LO1 of (live | delayed input)        B = H2 | LO2 of A
      C = LP of B | HI1 of the delayed input        D = HI2 of C | BP of the delayed input
    Each step runs A on sample i, B on i − 1, C on i − 2 and D on i − 3, so the four take their
    inputs from the step before and none waits for another within a step. */
// A section that runs, or not, known when the loop is compiled.
template <bool value>
struct On
{
    constexpr operator bool() const noexcept { return value; }
};

template <typename Q>
struct QuadSection
{
    Q c[5];
    Q x1, x2, y1, y2;

    [[gnu::always_inline]] Q step (Q x) noexcept
    {
        const Q y = section (c, x, x1, x2, y1, y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

template <typename Q>
void takeChannels (QuadSection<Q>& q, const Channel* ch, SectionMemory Channel::*low,
                   SectionMemory Channel::*high) noexcept
{
    const SectionMemory &l0 = ch[0].*low, &l1 = ch[1].*low, &h0 = ch[0].*high, &h1 = ch[1].*high;
    q.x1 = Q { l0.x1, l1.x1, h0.x1, h1.x1 };
    q.x2 = Q { l0.x2, l1.x2, h0.x2, h1.x2 };
    q.y1 = Q { l0.y1, l1.y1, h0.y1, h1.y1 };
    q.y2 = Q { l0.y2, l1.y2, h0.y2, h1.y2 };
}

// The memories kept in their lanes for the next sub-block, guarded. Every input memory holds
// what fed its section last: A's the cleaned live and delayed inputs, which the guard leaves as
// they are; B's A's last two outputs, C's and D's the outputs of B's and C's halves beside the
// delayed input. So only the outputs are guarded, and the inputs are made from them.
template <typename Q>
[[gnu::always_inline]] inline void keepQuads (const QuadSection<Q>& a, const QuadSection<Q>& b, const QuadSection<Q>& c,
                                              const QuadSection<Q>& d, double (*lanes)[4][4]) noexcept
{
    const Q ay1 = tidied (a.y1), ay2 = tidied (a.y2), by1 = tidied (b.y1), by2 = tidied (b.y2);
    const Q cy1 = tidied (c.y1), cy2 = tidied (c.y2), dy1 = tidied (d.y1), dy2 = tidied (d.y2);
    const Q kept[4][4] = {
        { a.x1, a.x2, ay1, ay2 },
        { ay1, ay2, by1, by2 },
        { __builtin_shufflevector (by1, c.x1, 0, 1, 6, 7), __builtin_shufflevector (by2, c.x2, 0, 1, 6, 7), cy1, cy2 },
        { __builtin_shufflevector (cy1, d.x1, 2, 3, 6, 7), __builtin_shufflevector (cy2, d.x2, 2, 3, 6, 7), dy1, dy2 }
    };
    for (int q = 0; q < 4; ++q)
        for (int k = 0; k < 4; ++k)
            store (lanes[q][k], kept[q][k]);
}

template <typename Q>
[[gnu::always_inline]] inline void takeLanes (QuadSection<Q>& q, double (*lanes)[4]) noexcept
{
    q.x1 = load<Q> (lanes[0]);
    q.x2 = load<Q> (lanes[1]);
    q.y1 = load<Q> (lanes[2]);
    q.y2 = load<Q> (lanes[3]);
}

// The five coefficients of one section pair from a design: the low half's and the high half's.
template <typename Q>
[[gnu::always_inline]] inline void arrangeQuad (QuadSection<Q>& q, const double* c, int low, int high) noexcept
{
    for (int k = 0; k < 5; ++k)
        q.c[k] = Q { c[low + k], c[low + k], c[high + k], c[high + k] };
}

template <typename V, Mix mix>
void filterQuads (Work& w) noexcept
{
    Channel* ch = w.channels;
    const int n = w.b.n;
    using C = Channel;
    // Every member is written below before it is read: memories here, coefficients by the layout.
    QuadSection<Quad> a, b, c, d;
    if (w.held == Work::Holding::lanes)
    {
        takeLanes (a, w.lanes[0]);
        takeLanes (b, w.lanes[1]);
        takeLanes (c, w.lanes[2]);
        takeLanes (d, w.lanes[3]);
    }
    else
    {
        takeChannels (a, ch, &C::h1, &C::lo1);
        takeChannels (b, ch, &C::h2, &C::lo2);
        takeChannels (c, ch, &C::lp, &C::hi1);
        takeChannels (d, ch, &C::hi2, &C::bp);
    }
    Powers p = powersOf (ch);
    Pair norm {};

    Slide& slide = *w.slide;
    const bool sliding = slide.sliding();
    auto arrangeA = [&] (const double* k) { arrangeQuad (a, k, place::h1, place::lo); };
    auto arrangeB = [&] (const double* k) { arrangeQuad (b, k, place::h2, place::lo); };
    auto arrangeC = [&] (const double* k)
    {
        arrangeQuad (c, k, place::lp, place::hi);
        norm = both (k[place::norm]);
    };
    auto arrangeD = [&] (const double* k) { arrangeQuad (d, k, place::hi, place::bp); };
    if (sliding)
    {
        w.arrangedFor = -1;
    }
    else if (w.arrangedFor == slide.version())
    {
        // The layout of an unchanged design, kept from the sub-block before.
        for (int k = 0; k < 5; ++k)
        {
            a.c[k] = load<Quad> (w.arranged[0][k]);
            b.c[k] = load<Quad> (w.arranged[1][k]);
            c.c[k] = load<Quad> (w.arranged[2][k]);
            d.c[k] = load<Quad> (w.arranged[3][k]);
        }
        norm = both (w.arrangedNorm);
    }
    else
    {
        const double* k = slide.at (0, n);
        arrangeA (k);
        arrangeB (k);
        arrangeC (k);
        arrangeD (k);
        for (int j = 0; j < 5; ++j)
        {
            store (w.arranged[0][j], a.c[j]);
            store (w.arranged[1][j], b.c[j]);
            store (w.arranged[2][j], c.c[j]);
            store (w.arranged[3][j], d.c[j]);
        }
        w.arrangedNorm = norm[0];
        w.arrangedFor = slide.version();
    }

    // The inputs of the last three samples, for C and D, which run behind.
    Quad v1 {}, v2 {}, v3 {};

    // Which sections run in a step, and whether the design slides: fixed at compile time in and
    // around the main loop.
    auto step = [&](int i, auto onA, auto onB, auto onC, auto onD, auto slides) __attribute__ ((always_inline))
    {
        const Quad v = onA ? Quad { w.left[i], w.right[i], w.dryL[i], w.dryR[i] } : Quad {};
        const Quad inB = a.y1;
        const Quad inC = __builtin_shufflevector (b.y1, v2, 0, 1, 6, 7);
        const Quad inD = __builtin_shufflevector (c.y1, v3, 2, 3, 6, 7);
        if (slides)
        {
            if (onA)
                arrangeA (slide.at (i, n));
            if (onB)
                arrangeB (slide.at (i - 1, n));
            if (onC)
                arrangeC (slide.at (i - 2, n));
            if (onD)
                arrangeD (slide.at (i - 3, n));
        }
        if (onA)
            a.step (v);
        constexpr Rows rows = rowsFor (mix);
        if (onB)
        {
            const Pair low = highHalf (b.step (inB));
            if constexpr (rows.crossover)
            {
                w.lows[0][i - 1] = low[0];
                w.lows[1][i - 1] = low[1];
            }
        }
        if (onC)
        {
            const Quad y = c.step (inC);
            powers<rows.band> (w, i - 2, lowHalf (v2), lowHalf (y) * norm, p.band, p.fullS, p.full);
        }
        if (onD)
        {
            const Quad y = d.step (inD);
            if constexpr (rows.crossover)
            {
                w.highs[0][i - 3] = y[0];
                w.highs[1][i - 3] = y[1];
            }
            if constexpr (rows.bell)
            {
                w.bells[0][i - 3] = y[2];
                w.bells[1][i - 3] = y[3];
            }
        }
        v3 = v2;
        v2 = v1;
        v1 = v;
    };

    constexpr On<true> on;
    constexpr On<false> off;
    // With one design for the whole sub-block, two steps a turn, so that the shift of the
    // memories is a renaming rather than copies.
    auto sweep = [&](auto slides) __attribute__ ((always_inline))
    {
        step (0, on, off, off, off, slides);
        step (1, on, on, off, off, slides);
        step (2, on, on, on, off, slides);
        int i = 3;
        if (! slides)
            for (; i + 2 <= n; i += 2)
            {
                step (i, on, on, on, on, off);
                step (i + 1, on, on, on, on, off);
            }
        for (; i < n; ++i)
            step (i, on, on, on, on, slides);
        step (n, off, on, on, on, slides);
        step (n + 1, off, off, on, on, slides);
        step (n + 2, off, off, off, on, slides);
    };
    if (n < 3)
        for (int i = 0; i < n + 3; ++i)
            step (i, i < n, i >= 1 && i <= n, i >= 2 && i <= n + 1, i >= 3, sliding);
    else if (sliding)
        sweep (on);
    else
        sweep (off);

    keepQuads (a, b, c, d, w.lanes);
    w.held = Work::Holding::lanes;
    keepPowers (ch, p);
}

/*  Levels, knee and range, and the stereo link, for lanes of consecutive samples: nothing here
    depends on the sample before. */
template <typename V>
void askFor (Work& w) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    const SubBlock& b = w.b;
    const int n = b.n;
    const V thr0 = splat<V> (b.thr0), thr1 = splat<V> (b.thr1);
    const V range0 = splat<V> (b.range0), range1 = splat<V> (b.range1);
    const V zero {}, link = splat<V> (b.link), count = splat<V> ((double) n);
    V index {};
    for (int k = 0; k < lanes; ++k)
        index[k] = (double) k;
    V top = splat<V> (loop::silenceDb);

    // A group of lanes from i on; only the last of a sub-block may be partial, its lanes past the
    // sub-block counting for no peak. THRESHOLD and RANGE at rest are their values before the
    // step at every sample (x + 0·t is x).
    auto group = [&](int i, auto partial, auto resting) __attribute__ ((always_inline))
    {
        V thrT = thr0, rangeT = range0;
        if (! resting)
        {
            const V t = load<V> (w.fractions + i);
            thrT = between (thr0, thr1, t);
            rangeT = between (range0, range1, t);
        }
        V a[2];
        for (int k = 0; k < 2; ++k)
        {
            const V power = load<V> (w.bandPower[k] + i);
            V lev;
            if (b.relative)
            {
                // One logarithm of the ratio to the whole (none above it) instead of two levels;
                // the band's own level only near the floor. Below the whole the ratio is below 1
                // or rounds to it; above, it is 1 or more: the smaller of it and 1 is the ratio
                // capped at the whole.
                const V whole = load<V> (w.fullPower[k] + i);
                const V ratio = power / whole, one = splat<V> (1.0);
                lev = loop::dbPerNeper * logOf (below (ratio, one));
                if (anyOf (power < splat<V> (loop::nearFloorPower)))
                {
                    const V own = loop::dbPerNeper * logOf (power);
                    lev = own < splat<V> (loop::relativeFloorDb) ? lev + own - loop::relativeFloorDb : lev;
                }
            }
            else
            {
                lev = loop::dbPerNeper * logOf (power);
            }
            if (partial)
                top = ((index + (double) i < count) & (top < lev)) ? lev : top;
            else
                top = larger (top, lev);

            const V over = lev - thrT;
            const V knee =
                over < splat<V> (loop::kneeDb) ? over * over / (2.0 * loop::kneeDb) : over - loop::kneeDb / 2.0;
            const V asked = over <= zero ? zero : knee;
            a[k] = asked > rangeT ? rangeT : asked;
        }
        const V most = larger (a[1], a[0]);
        store (w.asked[0] + i, a[0] + link * (most - a[0]));
        store (w.asked[1] + i, a[1] + link * (most - a[1]));
    };
    auto all = [&](auto resting) __attribute__ ((always_inline))
    {
        int i = 0;
        for (; i + lanes <= n; i += lanes)
            group (i, On<false> {}, resting);
        if (i < n)
            group (i, On<true> {}, resting);
    };
    if (b.thr0 == b.thr1 && b.range0 == b.range1)
        all (On<true> {});
    else
        all (On<false> {});
    w.peakDetector = largestOf (top);
}

// The gain for lanes of reductions; no exponential where no lane reduces, the gain being
// exactly 1 there anyway.
template <typename V>
[[gnu::always_inline]] inline V gainOf (V red) noexcept
{
    const auto reducing = red > splat<V> (loop::gainFloorDb);
    const V unity = splat<V> (1.0);
    return anyOf (reducing) ? (reducing ? expOf (-red * loop::nepersPerDb) : unity) : unity;
}

// The output for lanes of consecutive samples from g on, once their reductions are known.
template <typename V, Mix mix>
[[gnu::always_inline]] inline void blend (Work& w, int g) noexcept
{
    double* const io[2] = { w.left, w.right };
    double* const dry[2] = { w.dryL, w.dryR };
    if constexpr (mix != Mix::gliding)
    {
        for (int k = 0; k < 2; ++k)
        {
            const V g1 = gainOf (load<V> (w.reduction[k] + g));
            const V x = load<V> (dry[k] + g);
            // Where the mode passes the delayed sound by as it is, the untouched signal stays x.
            if constexpr (mix == Mix::split)
            {
                const V low = load<V> (w.lows[k] + g), high = load<V> (w.highs[k] + g);
                store (dry[k] + g, x + (low + high - x));
                store (io[k] + g, low + g1 * high);
            }
            else if constexpr (mix == Mix::wideband)
            {
                store (io[k] + g, x * g1);
            }
            else
            {
                store (io[k] + g, x - (1.0 - g1) * load<V> (w.bells[k] + g));
            }
        }
        return;
    }

    const SubBlock& b = w.b;
    const V t = load<V> (w.fractions + g);
    const V sp = between (splat<V> (b.sp0), splat<V> (b.sp1), t);
    const V bl = between (splat<V> (b.bl0), splat<V> (b.bl1), t);
    const V lc = between (splat<V> (b.lc0), splat<V> (b.lc1), t);
    const V lb = between (splat<V> (b.lb0), splat<V> (b.lb1), t);
    const V byp = between (splat<V> (b.byp0), splat<V> (b.byp1), t);
    const V wd = 1.0 - sp - bl;

    for (int k = 0; k < 2; ++k)
    {
        const V g1 = gainOf (load<V> (w.reduction[k] + g));
        const V x = load<V> (dry[k] + g);
        const V low = load<V> (w.lows[k] + g), high = load<V> (w.highs[k] + g), bell = load<V> (w.bells[k] + g);
        const V ref = x + sp * (low + high - x);
        const V out = wd * x * g1 + sp * (low + g1 * high) + bl * (x - (1.0 - g1) * bell);
        const V fin = out + lc * (ref - 2.0 * out) + lb * (load<V> (w.detected[k] + g) - out);
        const V dref = ref + (lc + lb) * (fin - ref);
        store (dry[k] + g, dref + byp * (x - dref));
        store (io[k] + g, fin);
    }
}

/*  The one sample at a time part: hold, attack and release, in two lanes. The lanes of one run
    of samples go to the output while the next run's reductions are worked out, so the two
    overlap. */
template <typename V, Mix mix>
void release (Work& w) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    const SubBlock& b = w.b;
    const int n = b.n;
    Channel* ch = w.channels;
    Pair red { ch[0].red, ch[1].red };
    Pair top = both (w.peakReduction);
    const Pair attack = both (b.aAtt), fall = both (b.aRel);
    const bool holding = b.span > 0;
    // On two lanes the count of instructions bounds the time, not the chain's latency: the output
    // follows the whole chain, with the registers to itself.
    constexpr bool overlapping = lanes > 2;

    struct
    {
        Pair* values;
        Pair* suffix;
        Pair prefix;
        int pos, width;
    } hold { w.hold.values, w.hold.suffix, w.hold.prefix, w.hold.pos, w.hold.width };

    for (int g = 0; g < n; g += lanes)
    {
        const int end = g + lanes < n ? g + lanes : n;
        for (int i = g; i < end; ++i)
        {
            Pair asked { w.asked[0][i], w.asked[1][i] };
            if (holding)
                asked = holdPush (hold, asked);
            red = red + (asked - red) * (asked > red ? attack : fall);
            top = larger (top, red);
            w.reduction[0][i] = red[0];
            w.reduction[1][i] = red[1];
        }
        if (overlapping && g > 0)
            blend<V, mix> (w, g - lanes);
    }
    if (! overlapping)
        for (int g = 0; g < (n - 1) / lanes * lanes; g += lanes)
            blend<V, mix> (w, g);
    blend<V, mix> (w, (n - 1) / lanes * lanes);
    w.hold.prefix = hold.prefix;
    w.hold.pos = hold.pos;

    const Pair kept = tidied (red, loop::carriedLimit);
    ch[0].red = kept[0];
    ch[1].red = kept[1];
    w.peakReduction = largestOf (top);
}

template <typename V, Mix mix>
void runWith (Work& w) noexcept
{
    constexpr int lanes = (int) (sizeof (V) / sizeof (double));
    if constexpr (lanes == 2)
    {
        const bool held = w.held == Work::Holding::pairs;
        filterDetectorPairs<V, mix> (w, held);
        filterDelayedPairs<V, mix> (w, held);
        w.held = Work::Holding::pairs;
    }
    else
    {
        filterQuads<V, mix> (w);
    }
    askFor<V> (w);
    release<V, mix> (w);
}

template <typename V>
void runLanes (Work& w) noexcept
{
    if (w.b.n <= 0)
        return;
    if (w.b.span > 0)
        w.hold.begin (w.b.span);

    switch (mixOf (w.b))
    {
        case Mix::gliding:
            runWith<V, Mix::gliding> (w);
            break;
        case Mix::wideband:
            runWith<V, Mix::wideband> (w);
            break;
        case Mix::split:
            runWith<V, Mix::split> (w);
            break;
        case Mix::bell:
            runWith<V, Mix::bell> (w);
            break;
    }
}
} // namespace
} // namespace deess::kernel
