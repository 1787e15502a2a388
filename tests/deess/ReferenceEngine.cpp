#include "ReferenceEngine.h"

#include <algorithm>
#include <cmath>

namespace deess::test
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

double decibels (double power) noexcept
{
    return dbPerNeper * std::log (power + 1e-12);
}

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

void ReferenceEngine::Channel::clearSignal() noexcept
{
    for (auto* m : { &h1, &h2, &lp, &lo1, &lo2, &hi1, &hi2, &bp })
        m->clear();
    band = fullS = full = red = 0.0;
    hold.empty();
}

void ReferenceEngine::Channel::guard() noexcept
{
    band = carried (band);
    fullS = carried (fullS);
    full = carried (full);
    red = carried (red);
    for (auto* m : { &h1, &h2, &lp, &lo1, &lo2, &hi1, &hi2, &bp })
        m->clean();
}

ReferenceEngine::ReferenceEngine() : qw::fx::Processor (Index::count, Index::mix, Index::out, Index::bypass) {}

void ReferenceEngine::start()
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

void ReferenceEngine::reset()
{
    for (auto& c : channels)
        c.clearSignal();
    now = 0.0;
    reductionPeak.store (0.0f);
    detectorPeak.store (-120.0f);
    lastLeft.store (0.0f);
    lastRight.store (0.0f);
}

int ReferenceEngine::latencyFor()
{
    const double samples = setting (Index::look) * fs / 1000.0;
    if (! (samples > 0.0))
        return 0;
    if (samples >= maxLatency)
        return maxLatency;
    return (int) std::nearbyint (samples);
}

void ReferenceEngine::run (double* left, double* right, int n)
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

    const double aDet = 1.0 - std::exp (-1.0 / (0.001 * fs));
    const double aFull = 1.0 - std::exp (-1.0 / (0.05 * fs));
    const double aAtt = 1.0 - std::exp (-1.0 / (0.0005 * fs));
    const double aRel = 1.0 - std::exp (-1.0 / (setting (Index::rel) * fs / 1000.0));
    const double link = setting (Index::link) / 100.0;
    const bool relative = std::nearbyint (setting (Index::detect)) == 0.0;

    const int span = std::min (lat, hmask - 1);

    double peakReduction = 0.0, peakDetector = -120.0;

    double* const io[2] = { left, right };
    double* const dry[2] = { dryL.data(), dryR.data() };

    for (int i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i + 1) / n;
        const double* c = slide.at (i, n);

        analysis.push ((float) ((left[i] + right[i]) * 0.5));

        const double thrT = between (thr0, thr, t);
        const double rangeT = between (range0, range, t);
        double s[2], asked[2];

        for (int k = 0; k < 2; ++k)
        {
            auto& ch = channels[(size_t) k];
            const double x = io[k][i];

            s[k] = ch.lp.step (c + lp, ch.h2.step (c + h2, ch.h1.step (c + h1, x))) * c[norm];
            ch.band += aDet * (s[k] * s[k] - ch.band);
            ch.fullS += aDet * (x * x - ch.fullS);
            ch.full = ch.fullS > ch.full ? ch.fullS : ch.full + aFull * (ch.fullS - ch.full);

            double lev = decibels (2.0 * ch.band);
            if (relative)
            {
                double r = lev - decibels (2.0 * ch.full);
                if (r > 0.0)
                    r = 0.0;
                if (lev < -70.0)
                    r = r + lev + 70.0;
                lev = r;
            }
            peakDetector = std::max (peakDetector, lev);

            const double over = lev - thrT;
            double a = over <= 0.0 ? 0.0 : (over < 4.0 ? over * over / 8.0 : over - 2.0);
            if (a > rangeT)
                a = rangeT;
            asked[k] = a;
        }

        const double most = std::max (asked[0], asked[1]);
        for (auto& a : asked)
            a += link * (most - a);

        if (span > 0)
        {
            now += 1.0;
            for (int k = 0; k < 2; ++k)
                asked[k] = channels[(size_t) k].hold.push (asked[k], now, span);
        }

        double g[2];
        for (int k = 0; k < 2; ++k)
        {
            auto& ch = channels[(size_t) k];
            ch.red += (asked[k] - ch.red) * (asked[k] > ch.red ? aAtt : aRel);
            g[k] = ch.red > 1e-4 ? std::exp (-ch.red * nepersPerDb) : 1.0;
            peakReduction = std::max (peakReduction, ch.red);
        }

        const double spT = between (sp0, sp, t);
        const double blT = between (bl0, bl, t);
        const double lcT = between (lc0, lc, t);
        const double lbT = between (lb0, lb, t);
        const double bypT = between (byp0, byp1, t);
        const double wd = 1.0 - spT - blT;

        for (int k = 0; k < 2; ++k)
        {
            auto& ch = channels[(size_t) k];
            const double x = dry[k][i];
            const double low = ch.lo2.step (c + lo, ch.lo1.step (c + lo, x));
            const double high = ch.hi2.step (c + hi, ch.hi1.step (c + hi, x));
            const double bell = ch.bp.step (c + bp, x);

            const double ref = x + spT * (low + high - x);
            const double out = wd * x * g[k] + spT * (low + g[k] * high) + blT * (x - (1.0 - g[k]) * bell);
            const double fin = out + lcT * (ref - 2.0 * out) + lbT * (s[k] - out);
            const double dref = ref + (lcT + lbT) * (fin - ref);
            dry[k][i] = dref + bypT * (x - dref);
            io[k][i] = fin;
        }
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

void ReferenceEngine::report (juce::DynamicObject& record)
{
    static const juce::Identifier reduction ("reduction"), det ("det"), redL ("redL"), redR ("redR"), spec ("spec");
    record.setProperty (reduction, (double) reductionPeak.exchange (0.0f));
    record.setProperty (det, (double) detectorPeak.exchange (-120.0f));
    record.setProperty (redL, (double) lastLeft.load());
    record.setProperty (redR, (double) lastRight.load());

    std::array<float, bandCount> bands {};
    if (! analysis.spectrum (bands))
        return;

    juce::Array<juce::var> list;
    list.ensureStorageAllocated (bandCount);
    for (const float b : bands)
        list.add ((double) b);
    record.setProperty (spec, list);
}

void ReferenceEngine::message (const juce::String& key, const juce::var& value)
{
    if (key != "listen")
        return;

    const auto text = value.toString();
    listenMode.store (text == "cut" ? listenCut : (text == "band" ? listenBand : listenOff));
}
} // namespace deess::test
