/*
 * Computes the de-esser one sample at a time, as the yardstick for the engine's faster processing.
 * For each sample both channels are filtered and measured, their wanted reductions are linked and
 * held, the gains follow, and only then are the outputs blended and written over the input. Filter
 * memories, smoothed levels and reductions live in the channels and carry over from one run to the
 * next, as do the hold windows. begin must fill the sub-block before the loop, and finish takes
 * the peaks after it.
 */
#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace deess::test
{
namespace
{
// The added floor keeps the logarithm finite when the power is zero.
double decibels (double power) noexcept
{
    return loop::dbPerNeper * std::log (power + loop::powerFloor);
}

double between (double from, double to, double t) noexcept
{
    return from + (to - from) * t;
}
} // namespace

// c points to five coefficients in the order b0, b1, b2, a1, a2, already divided by a0. One call
// per sample, in order, since m carries the history.
double step (SectionMemory& m, const double* c, double x) noexcept
{
    const double y = c[0] * x + c[1] * m.x1 + c[2] * m.x2 - c[3] * m.y1 - c[4] * m.y2;
    // The older value moves first; the other way round, x1 and x2 would both end up as x.
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = y;
    return y;
}

// A ring buffer that needs values to be sized beforehand, as positions are taken modulo that size.
// With span 2, pushing 5, 1, 2, 0 returns 5, 5, 5, 2: the 5 counts for two more samples and then
// drops out.
double ReferenceEngine::Window::push (double value, int span) noexcept
{
    const int size = (int) values.size();
    values[(size_t) next] = value;
    next = (next + 1) % size;
    count = std::min (count + 1, size);

    // The largest of this value and the span before it, as far as the window reaches back.
    double most = value;
    // next already points past the newest value, so next − 1 − back is the value back steps
    // earlier. Adding size keeps the index from going negative, where % would give a negative
    // remainder.
    for (int back = 1; back <= std::min (span, count - 1); ++back)
        most = std::max (most, values[(size_t) ((next - 1 - back + size) % size)]);
    return most;
}

// Memory is allocated here so that push needs none while audio runs.
void ReferenceEngine::resizeHold (int size)
{
    for (auto& h : holds)
        h.values.assign ((size_t) size, 0.0);
}

// The old numbers stay in place; with count at zero, push doesn't look back at them.
void ReferenceEngine::emptyHold() noexcept
{
    for (auto& h : holds)
        h.next = h.count = 0;
}

void ReferenceEngine::run (double* left, double* right, int n)
{
    // Every sub-block's numbers worked out afresh, so that the engine's shortcut for settled
    // glides is held to the full set-up.
    unsettle();
    SubBlock b;
    begin (n, b);
    double peakReduction = 0.0, peakDetector = loop::silenceDb;

    double* const io[2] = { left, right };
    double* const dry[2] = { dryL.data(), dryR.data() };
    const auto& was = slide.previous();
    const auto& now = slide.current();
    const bool sliding = slide.sliding();

    for (int i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i + 1) / n;

        Design c = now;
        // The last sample takes the new design itself, since interpolating at t = 1 could miss it
        // by a rounding error.
        if (sliding)
            for (size_t k = 0; k < c.size(); ++k)
                c[k] = i + 1 == n ? now[k] : was[k] + (now[k] - was[k]) * t;

        // This must come before the output is written, as left and right are overwritten at the
        // end of each pass.
        analysis.push ((float) ((left[i] + right[i]) * 0.5));

        const double thrT = between (b.thr0, b.thr1, t);
        const double rangeT = between (b.range0, b.range1, t);
        double s[2], asked[2];

        // The channels are measured in a loop of their own because the link below needs both
        // results.
        for (int k = 0; k < 2; ++k)
        {
            auto& ch = channels[(size_t) k];
            const double x = io[k][i];

            const double y1 = step (ch.h1, c.data() + place::h1, x);
            const double y2 = step (ch.h2, c.data() + place::h2, y1);
            s[k] = step (ch.lp, c.data() + place::lp, y2) * c[place::norm];
            ch.band += b.aDet * (s[k] * s[k] - ch.band);
            ch.fullS += b.aDet * (x * x - ch.fullS);
            // Rises to a louder level at once and falls back slowly by aFull.
            ch.full = ch.fullS > ch.full ? ch.fullS : ch.full + b.aFull * (ch.fullS - ch.full);

            // A sine's mean square is half its squared amplitude; doubling it makes a full-scale
            // sine read 0 dB.
            double lev = decibels (2.0 * ch.band);
            if (b.relative)
            {
                double r = lev - decibels (2.0 * ch.full);
                if (r > 0.0)
                    r = 0.0;
                // Below the floor the shortfall is taken off as well, so quiet material doesn't
                // trigger by its balance alone: r = −3 at 10 dB under the floor becomes −13.
                if (lev < loop::relativeFloorDb)
                    r = r + lev - loop::relativeFloorDb;
                lev = r;
            }
            peakDetector = std::max (peakDetector, lev);

            const double over = lev - thrT;
            double a = 0.0;
            // Both branches give kneeDb / 2 with slope one at over = kneeDb, so the curve has no
            // step or kink there.
            if (over > 0.0)
                a = over < loop::kneeDb ? over * over / (2.0 * loop::kneeDb) : over - loop::kneeDb / 2.0;
            asked[k] = std::min (a, rangeT);
        }

        // Taken before either value changes. The louder channel keeps its value and the other
        // moves towards it: 8 and 2 with a link of 0.5 become 8 and 5.
        const double most = std::max (asked[0], asked[1]);
        for (auto& a : asked)
            a += b.link * (most - a);

        if (b.span > 0)
            for (int k = 0; k < 2; ++k)
                asked[k] = holds[k].push (asked[k], b.span);

        double g[2];
        for (int k = 0; k < 2; ++k)
        {
            auto& ch = channels[(size_t) k];
            // A growing reduction follows at the attack rate, a shrinking one at the release rate.
            ch.red += (asked[k] - ch.red) * (asked[k] > ch.red ? b.aAtt : b.aRel);
            g[k] = ch.red > loop::gainFloorDb ? std::exp (-ch.red * loop::nepersPerDb) : 1.0;
            peakReduction = std::max (peakReduction, ch.red);
        }

        const double spT = between (b.sp0, b.sp1, t);
        const double blT = between (b.bl0, b.bl1, t);
        const double lcT = between (b.lc0, b.lc1, t);
        const double lbT = between (b.lb0, b.lb1, t);
        const double bypT = between (b.byp0, b.byp1, t);
        // The three weights add up to one, for the whole signal, the split bands and the bell; 0.3
        // and 0.2 leave 0.5.
        const double wd = 1.0 - spT - blT;

        for (int k = 0; k < 2; ++k)
        {
            auto& ch = channels[(size_t) k];
            const double x = dry[k][i];
            const double low = step (ch.lo2, c.data() + place::lo, step (ch.lo1, c.data() + place::lo, x));
            const double high = step (ch.hi2, c.data() + place::hi, step (ch.hi1, c.data() + place::hi, x));
            const double bell = step (ch.bp, c.data() + place::bp, x);

            // What out would be with both gains at one, including the crossover's phase shift.
            const double ref = x + spT * (low + high - x);
            const double out = wd * x * g[k] + spT * (low + g[k] * high) + blT * (x - (1.0 - g[k]) * bell);
            // With lcT at one this leaves ref − out, the part taken away; with lbT at one it
            // leaves the detector's signal s.
            const double fin = out + lcT * (ref - 2.0 * out) + lbT * (s[k] - out);
            const double dref = ref + (lcT + lbT) * (fin - ref);
            // The dry signal goes along with either listening mode, and bypT at one returns the
            // untouched input.
            dry[k][i] = dref + bypT * (x - dref);
            io[k][i] = fin;
        }
    }

    finish (b, peakReduction, peakDetector);
}
} // namespace deess::test
