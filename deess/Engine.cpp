#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace deess
{
namespace
{
using loop::dbPerNeper;
using loop::nepersPerDb;

double between (double from, double to, double t) noexcept
{
    return from + (to - from) * t;
}
} // namespace

void Hold::resize (int size)
{
    values.assign ((size_t) size, 0.0);
    times.assign ((size_t) size, 0.0);
    mask = size - 1;
    empty();
}

void Engine::resizeHold (int size)
{
    for (auto& h : holds)
        h.resize (size);
}

void Engine::emptyHold() noexcept
{
    for (auto& h : holds)
        h.empty();
    now = 0.0;
}

void Engine::run (double* left, double* right, int n)
{
    const auto b = begin (n);
    aDet = b.aDet;
    aFull = b.aFull;
    double peakReduction = 0.0, peakDetector = loop::silenceDb;

    if (n != fractionsFor)
    {
        fractionsFor = n;
        for (int i = 0; i < n; ++i)
            fractions[(size_t) i] = static_cast<double> (i + 1) / n;
    }

    for (int i = 0; i < n; ++i)
        analysis.push ((float) ((left[i] + right[i]) * 0.5));

    filter (left, right, n);
    detect (b, peakReduction, peakDetector);

    for (int i = 0; i < n; ++i)
    {
        const double t = fractions[(size_t) i];
        const double spT = between (b.sp0, b.sp1, t);
        const double blT = between (b.bl0, b.bl1, t);
        const double lcT = between (b.lc0, b.lc1, t);
        const double lbT = between (b.lb0, b.lb1, t);
        const double bypT = between (b.byp0, b.byp1, t);
        const double wd = 1.0 - spT - blT;

        const Pair x = { dryL[(size_t) i], dryR[(size_t) i] };
        const Pair g = gains[(size_t) i], low = lows[(size_t) i], high = highs[(size_t) i];
        const Pair ref = x + spT * (low + high - x);
        const Pair out = wd * x * g + spT * (low + g * high) + blT * (x - (1.0 - g) * bells[(size_t) i]);
        const Pair fin = out + lcT * (ref - 2.0 * out) + lbT * (detected[(size_t) i] - out);
        const Pair dref = ref + (lcT + lbT) * (fin - ref);
        const Pair kept = dref + bypT * (x - dref);
        dryL[(size_t) i] = kept[0];
        dryR[(size_t) i] = kept[1];
        left[i] = fin[0];
        right[i] = fin[1];
    }

    finish (b, peakReduction, peakDetector);
}

void Engine::filter (const double* left, const double* right, int n) noexcept
{
    auto& cl = channels[0];
    auto& cr = channels[1];
    auto inOf = [] (const SectionMemory& a, const SectionMemory& b) {
        return Trail { Pair { a.x1, b.x1 }, Pair { a.x2, b.x2 } };
    };
    auto outOf = [] (const SectionMemory& a, const SectionMemory& b) {
        return Trail { Pair { a.y1, b.y1 }, Pair { a.y2, b.y2 } };
    };
    auto keep = [] (const Trail& in, const Trail& out, SectionMemory& a, SectionMemory& b)
    {
        a = { in.v1[0], in.v2[0], out.v1[0], out.v2[0] };
        b = { in.v1[1], in.v2[1], out.v1[1], out.v2[1] };
    };

    Trail input = inOf (cl.h1, cr.h1), afterH1 = outOf (cl.h1, cr.h1), afterH2 = outOf (cl.h2, cr.h2);
    Trail afterLp = outOf (cl.lp, cr.lp);
    Trail delayed = inOf (cl.lo1, cr.lo1), afterLo1 = outOf (cl.lo1, cr.lo1), afterLo2 = outOf (cl.lo2, cr.lo2);
    Trail afterHi1 = outOf (cl.hi1, cr.hi1), afterHi2 = outOf (cl.hi2, cr.hi2), afterBp = outOf (cl.bp, cr.bp);
    Pair band = { cl.band, cr.band }, fullS = { cl.fullS, cr.fullS }, full = { cl.full, cr.full };

    // Each number in both lanes, once per block unless the design is sliding.
    auto spread = [this] (const double* from)
    {
        for (size_t k = 0; k < coefficients.size(); ++k)
            coefficients[k] = Pair { from[k], from[k] };
    };
    const bool moving = slide.sliding();
    if (! moving)
        spread (slide.current().data());
    const Pair* c = coefficients.data();

    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) i;
        if (moving)
            spread (slide.at (i, n));

        const Pair x = { left[i], right[i] };
        const Pair y1 = section (c + place::h1, x, input, afterH1);
        const Pair y2 = section (c + place::h2, y1, afterH1, afterH2);
        const Pair y3 = section (c + place::lp, y2, afterH2, afterLp);
        input.push (x);
        afterH1.push (y1);
        afterH2.push (y2);
        afterLp.push (y3);

        const Pair s = y3 * c[place::norm];
        band += aDet * (s * s - band);
        fullS += aDet * (x * x - fullS);
        full = fullS > full ? fullS : full + aFull * (fullS - full);
        detected[at] = s;
        bandPower[at] = 2.0 * band + 1e-12;
        fullPower[at] = 2.0 * full + 1e-12;
    }

    // The delayed sound's bands in a pass of their own: with the detector's memory too, the
    // lanes would not fit the registers.
    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) i;
        if (moving)
            spread (slide.at (i, n));

        const Pair d = { dryL[at], dryR[at] };
        const Pair lo1 = section (c + place::lo, d, delayed, afterLo1);
        const Pair lo2 = section (c + place::lo, lo1, afterLo1, afterLo2);
        const Pair hi1 = section (c + place::hi, d, delayed, afterHi1);
        const Pair hi2 = section (c + place::hi, hi1, afterHi1, afterHi2);
        const Pair bell = section (c + place::bp, d, delayed, afterBp);
        delayed.push (d);
        afterLo1.push (lo1);
        afterLo2.push (lo2);
        afterHi1.push (hi1);
        afterHi2.push (hi2);
        afterBp.push (bell);
        lows[at] = lo2;
        highs[at] = hi2;
        bells[at] = bell;
    }

    keep (input, afterH1, cl.h1, cr.h1);
    keep (afterH1, afterH2, cl.h2, cr.h2);
    keep (afterH2, afterLp, cl.lp, cr.lp);
    keep (delayed, afterLo1, cl.lo1, cr.lo1);
    keep (afterLo1, afterLo2, cl.lo2, cr.lo2);
    keep (delayed, afterHi1, cl.hi1, cr.hi1);
    keep (afterHi1, afterHi2, cl.hi2, cr.hi2);
    keep (delayed, afterBp, cl.bp, cr.bp);
    cl.band = band[0];
    cr.band = band[1];
    cl.fullS = fullS[0];
    cr.fullS = fullS[1];
    cl.full = full[0];
    cr.full = full[1];
}

void Engine::detect (const Block& b, double& peakReduction, double& peakDetector) noexcept
{
    const int n = b.n;
    Pair topDetector = both (peakDetector);

    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) i;
        const Pair power = bandPower[at];
        Pair lev;
        if (b.relative)
        {
            // One logarithm of the ratio to the whole (none above it) instead of two levels; the
            // band's own level only near the -70 dB floor.
            const Pair whole = fullPower[at];
            const Pair ratio = power / whole;
            lev = dbPerNeper * logOf (power < whole ? ratio : both (1.0));
            if (power[0] < 1.001e-7 || power[1] < 1.001e-7)
            {
                const Pair own = dbPerNeper * logOf (power);
                lev = own < both (-70.0) ? lev + own + 70.0 : lev;
            }
        }
        else
        {
            lev = dbPerNeper * logOf (power);
        }
        topDetector = topDetector < lev ? lev : topDetector;

        const double t = fractions[(size_t) i];
        const Pair over = lev - between (b.thr0, b.thr1, t);
        const Pair rangeT = both (between (b.range0, b.range1, t));
        const Pair knee = over < both (4.0) ? over * over / 8.0 : over - 2.0;
        const Pair a = over <= both (0.0) ? both (0.0) : knee;
        wanted[at] = a > rangeT ? rangeT : a;
    }

    // Kept in locals through the loop: stores through the references would be made every sample.
    double topReduction = peakReduction, clock = now;
    double red[2] = { channels[0].red, channels[1].red };

    // The reductions first, turned into gains below.
    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) i;
        double asked[2] = { wanted[at][0], wanted[at][1] };

        const double most = std::max (asked[0], asked[1]);
        for (auto& a : asked)
            a += b.link * (most - a);

        if (b.span > 0)
        {
            clock += 1.0;
            for (int k = 0; k < 2; ++k)
                asked[k] = holds[(size_t) k].push (asked[k], clock, b.span);
        }

        for (int k = 0; k < 2; ++k)
        {
            red[k] += (asked[k] - red[k]) * (asked[k] > red[k] ? b.aAtt : b.aRel);
            topReduction = std::max (topReduction, red[k]);
        }
        gains[at] = Pair { red[0], red[1] };
    }

    channels[0].red = red[0];
    channels[1].red = red[1];
    now = clock;
    peakDetector = std::max (topDetector[0], topDetector[1]);
    peakReduction = topReduction;

    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) i;
        const Pair r = gains[at];
        gains[at] = r > both (1e-4) ? expOf (-r * nepersPerDb) : both (1.0);
    }
}

} // namespace deess
