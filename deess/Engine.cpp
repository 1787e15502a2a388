#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace deess
{
namespace
{
constexpr double dbPerNeper = 4.3429448190325175;
constexpr double nepersPerDb = 0.1151292546;

enum Listen : int
{
    listenOff = 0,
    listenCut = 1,
    listenBand = 2
};

double glide (double current, double target, double k, double tolerance) noexcept
{
    const double y = current + (target - current) * k;
    return std::abs (target - y) < tolerance ? target : y;
}

double carried (double v) noexcept
{
    const double a = std::abs (v);
    return a < 1e9 && a >= 1e-20 ? v : 0.0;
}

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

void Engine::Channel::clearSignal() noexcept
{
    for (auto* m : { &h1, &h2, &lp, &lo1, &lo2, &hi1, &hi2, &bp })
        m->clear();
    band = fullS = full = red = 0.0;
    hold.empty();
}

void Engine::Channel::guard() noexcept
{
    band = carried (band);
    fullS = carried (fullS);
    full = carried (full);
    red = carried (red);
    for (auto* m : { &h1, &h2, &lp, &lo1, &lo2, &hi1, &hi2, &bp })
        m->clean();
}

Engine::Engine() : qw::fx::Processor (Index::count, Index::mix, Index::out, Index::bypass) {}

void Engine::start()
{
    const double needed = std::ceil (0.01 * fs) + 4.0;
    int size = 16;
    while (size < needed)
        size *= 2;
    hmask = size - 1;
    for (auto& c : channels)
        c.hold.resize (size);

    reset();

    init = false;
    slide.forget();
    lf = w = thr = range = 0.0;
    sp = bl = lc = lb = 0.0;

    analysis.prepare (fs);
}

void Engine::reset()
{
    for (auto& c : channels)
        c.clearSignal();
    now = 0.0;
    reductionPeak.store (0.0f);
    detectorPeak.store (-120.0f);
    lastLeft.store (0.0f);
    lastRight.store (0.0f);
}

int Engine::latencyFor()
{
    const double samples = setting (Index::look) * fs / 1000.0;
    if (! (samples > 0.0))
        return 0;
    if (samples >= maxLatency)
        return maxLatency;
    return (int) std::nearbyint (samples);
}

void Engine::run (double* left, double* right, int n)
{
    const double kb = 1.0 - std::exp (-n / (0.02 * fs));

    const double chosenMode = std::nearbyint (setting (Index::mode));
    const double splitTarget = chosenMode == (double) Mode::splitBand ? 1.0 : 0.0;
    const double bellTarget = chosenMode == (double) Mode::dynamicBell ? 1.0 : 0.0;
    const int listen = listenMode.load (std::memory_order_relaxed);
    const double cutTarget = listen == listenCut ? 1.0 : 0.0;
    const double bandTarget = listen == listenBand ? 1.0 : 0.0;
    const double bypassTarget = setting (bypassIndex) > 0.5 ? 1.0 : 0.0;
    const double lfTarget = std::log (setting (Index::freq));

    if (! init)
    {
        init = true;
        lf = lfTarget;
        w = setting (Index::width);
        thr = setting (Index::thr);
        range = setting (Index::range);
        sp = splitTarget;
        bl = bellTarget;
        lc = cutTarget;
        lb = bandTarget;
    }

    lf = glide (lf, lfTarget, kb, 1e-4);
    w = glide (w, setting (Index::width), kb, 1e-4);
    slide.follow (lf, w, fs);

    const double thr0 = thr, range0 = range, sp0 = sp, bl0 = bl, lc0 = lc, lb0 = lb;
    thr = glide (thr, setting (Index::thr), kb, 1e-3);
    range = glide (range, setting (Index::range), kb, 1e-3);
    sp = glide (sp, splitTarget, kb, 1e-4);
    bl = glide (bl, bellTarget, kb, 1e-4);
    lc = glide (lc, cutTarget, kb, 1e-4);
    lb = glide (lb, bandTarget, kb, 1e-4);
    const double byp0 = byp;
    const double byp1 = glide (byp, bypassTarget, kb, 1e-5);

    aDet = 1.0 - std::exp (-1.0 / (0.001 * fs));
    aFull = 1.0 - std::exp (-1.0 / (0.05 * fs));
    const double aAtt = 1.0 - std::exp (-1.0 / (0.0005 * fs));
    const double aRel = 1.0 - std::exp (-1.0 / (setting (Index::rel) * fs / 1000.0));
    const double link = setting (Index::link) / 100.0;
    const bool relative = std::nearbyint (setting (Index::detect)) == 0.0;

    const int span = std::min (lat, hmask - 1);

    double peakReduction = 0.0, peakDetector = -120.0;

    if (n != fractionsFor)
    {
        fractionsFor = n;
        for (int i = 0; i < n; ++i)
            fractions[(size_t) i] = static_cast<double> (i + 1) / n;
    }

    for (int i = 0; i < n; ++i)
        analysis.push ((float) ((left[i] + right[i]) * 0.5));

    filter (left, right, n);
    detect (thr0, range0, link, relative, span, aAtt, aRel, n, peakReduction, peakDetector);

    for (int i = 0; i < n; ++i)
    {
        const double t = fractions[(size_t) i];
        const double spT = between (sp0, sp, t);
        const double blT = between (bl0, bl, t);
        const double lcT = between (lc0, lc, t);
        const double lbT = between (lb0, lb, t);
        const double bypT = between (byp0, byp1, t);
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

    slide.settle();

    if (span == 0)
    {
        for (auto& ch : channels)
            ch.hold.empty();
        now = 0.0;
    }

    for (auto& ch : channels)
        ch.guard();

    if (peakReduction > reductionPeak.load (std::memory_order_relaxed))
        reductionPeak.store ((float) peakReduction, std::memory_order_relaxed);
    if (peakDetector > detectorPeak.load (std::memory_order_relaxed))
        detectorPeak.store ((float) peakDetector, std::memory_order_relaxed);
    lastLeft.store ((float) channels[0].red, std::memory_order_relaxed);
    lastRight.store ((float) channels[1].red, std::memory_order_relaxed);
    analysis.publish();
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
        const Pair y1 = section (c + h1, x, input, afterH1);
        const Pair y2 = section (c + h2, y1, afterH1, afterH2);
        const Pair y3 = section (c + lp, y2, afterH2, afterLp);
        input.push (x);
        afterH1.push (y1);
        afterH2.push (y2);
        afterLp.push (y3);

        const Pair s = y3 * c[norm];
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
        const Pair lo1 = section (c + lo, d, delayed, afterLo1);
        const Pair lo2 = section (c + lo, lo1, afterLo1, afterLo2);
        const Pair hi1 = section (c + hi, d, delayed, afterHi1);
        const Pair hi2 = section (c + hi, hi1, afterHi1, afterHi2);
        const Pair bell = section (c + bp, d, delayed, afterBp);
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

void Engine::detect (double thr0, double range0, double link, bool relative, int span, double aAtt, double aRel, int n,
                     double& peakReduction, double& peakDetector) noexcept
{
    Pair topDetector = both (peakDetector);

    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) i;
        const Pair power = bandPower[at];
        Pair lev;
        if (relative)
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
        const Pair over = lev - between (thr0, thr, t);
        const Pair rangeT = both (between (range0, range, t));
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
            a += link * (most - a);

        if (span > 0)
        {
            clock += 1.0;
            for (int k = 0; k < 2; ++k)
                asked[k] = channels[(size_t) k].hold.push (asked[k], clock, span);
        }

        for (int k = 0; k < 2; ++k)
        {
            red[k] += (asked[k] - red[k]) * (asked[k] > red[k] ? aAtt : aRel);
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

void Engine::collectFigures (juce::DynamicObject& record)
{
    static const juce::Identifier reduction ("reduction"), det ("det"), redL ("redL"), redR ("redR");
    record.setProperty (reduction, (double) reductionPeak.exchange (0.0f));
    record.setProperty (det, (double) detectorPeak.exchange (-120.0f));
    record.setProperty (redL, (double) lastLeft.load());
    record.setProperty (redR, (double) lastRight.load());
}

void Engine::report (juce::DynamicObject& record)
{
    static const juce::Identifier spec ("spec");
    collectFigures (record);

    std::array<float, bandCount> bands {};
    if (! analysis.spectrum (bands))
        return;

    juce::Array<juce::var> list;
    list.ensureStorageAllocated (bandCount);
    for (const float b : bands)
        list.add ((double) b);
    record.setProperty (spec, list);
}

void Engine::message (const juce::String& key, const juce::var& value)
{
    if (key != "listen")
        return;

    const auto text = value.toString();
    listenMode.store (text == "cut" ? listenCut : (text == "band" ? listenBand : listenOff));
}
} // namespace deess
