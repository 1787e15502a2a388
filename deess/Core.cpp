#include "Core.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace deess
{
namespace
{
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
    return a < loop::carriedLimit && a >= loop::tiny ? v : 0.0;
}

// A smoothing step that reaches 1 − 1/e after the given time.
double smoothing (double seconds, double fs) noexcept
{
    return 1.0 - std::exp (-1.0 / (seconds * fs));
}
} // namespace

Core::Core() : qw::fx::Processor (settingCount, at (Index::mix), at (Index::out), at (Index::bypass)) {}

void Core::start()
{
    const double needed = std::ceil (loop::holdSeconds * fs) + 4.0;
    int size = 16;
    while (size < needed)
        size *= 2;
    holdSize = size;
    resizeHold (size);

    reset();

    init = false;
    slide.forget();
    lf = w = thr = range = 0.0;
    sp = bl = lc = lb = 0.0;

    aDet = smoothing (loop::detectorSeconds, fs);
    aFull = smoothing (loop::wholeFallSeconds, fs);
    aAtt = smoothing (loop::attackSeconds, fs);
    glideStepFor = 0;
    logFor = releaseFor = modeFor = detectFor = latencyOf = std::numeric_limits<float>::quiet_NaN();

    analysis.prepare (fs);
}

void Core::reset()
{
    for (auto& c : channels)
    {
        for (auto* m : { &c.h1, &c.h2, &c.lp, &c.lo1, &c.lo2, &c.hi1, &c.hi2, &c.bp })
            m->clear();
        c.band = c.fullS = c.full = c.red = 0.0;
    }
    emptyHold();
    reductionPeak.store (0.0f);
    detectorPeak.store ((float) loop::silenceDb);
    lastLeft.store (0.0f);
    lastRight.store (0.0f);
}

int Core::latencyFor()
{
    // Asked at every sub-block: worked out again only when LOOKAHEAD moves.
    const float look = p[(size_t) at (Index::look)];
    if (look == latencyOf)
        return latencySamples;
    latencyOf = look;

    const double samples = (double) look * fs / 1000.0;
    if (! (samples > 0.0))
        latencySamples = 0;
    else if (samples >= maxLatency)
        latencySamples = maxLatency;
    else
        latencySamples = (int) std::nearbyint (samples);
    return latencySamples;
}

SubBlock Core::begin (int n) noexcept
{
    // Each costly function is taken again only when what it is made of changes.
    if (n != glideStepFor)
    {
        glideStepFor = n;
        glideStep = 1.0 - std::exp (-n / (loop::glideSeconds * fs));
    }
    const double kb = glideStep;

    const float mode = p[(size_t) at (Index::mode)], detect = p[(size_t) at (Index::detect)];
    if (! (mode == modeFor && detect == detectFor))
    {
        modeFor = mode;
        detectFor = detect;
        chosenMode = std::nearbyint ((double) mode);
        relative = std::nearbyint ((double) detect) == 0.0;
    }
    const double splitTarget = chosenMode == (double) Mode::splitBand ? 1.0 : 0.0;
    const double bellTarget = chosenMode == (double) Mode::dynamicBell ? 1.0 : 0.0;
    const int listen = listenMode.load (std::memory_order_relaxed);
    const double cutTarget = listen == listenCut ? 1.0 : 0.0;
    const double bandTarget = listen == listenBand ? 1.0 : 0.0;
    const double bypassTarget = setting (Index::bypass) > 0.5 ? 1.0 : 0.0;
    const float frequency = p[(size_t) at (Index::freq)];
    if (! (frequency == logFor))
    {
        logFor = frequency;
        logTarget = std::log ((double) frequency);
    }
    const double lfTarget = logTarget;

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

    lf = glide (lf, lfTarget, kb, loop::frequencySnap);
    w = glide (w, setting (Index::width), kb, loop::frequencySnap);
    slide.follow (lf, w, fs);

    SubBlock b;
    b.n = n;
    b.thr0 = thr;
    b.range0 = range;
    b.sp0 = sp;
    b.bl0 = bl;
    b.lc0 = lc;
    b.lb0 = lb;
    thr = b.thr1 = glide (thr, setting (Index::thr), kb, loop::levelSnap);
    range = b.range1 = glide (range, setting (Index::range), kb, loop::levelSnap);
    sp = b.sp1 = glide (sp, splitTarget, kb, loop::weightSnap);
    bl = b.bl1 = glide (bl, bellTarget, kb, loop::weightSnap);
    lc = b.lc1 = glide (lc, cutTarget, kb, loop::weightSnap);
    lb = b.lb1 = glide (lb, bandTarget, kb, loop::weightSnap);
    b.byp0 = byp;
    b.byp1 = glide (byp, bypassTarget, kb, loop::bypassSnap);

    b.aDet = aDet;
    b.aFull = aFull;
    b.aAtt = aAtt;
    const float release = p[(size_t) at (Index::rel)];
    if (! (release == releaseFor))
    {
        releaseFor = release;
        releaseStep = 1.0 - std::exp (-1.0 / ((double) release * fs / 1000.0));
    }
    b.aRel = releaseStep;
    b.link = setting (Index::link) / 100.0;
    b.relative = relative;
    b.span = std::min (lat, holdSize - 2);
    return b;
}

void Core::finish (const SubBlock& block, double peakReduction, double peakDetector) noexcept
{
    slide.settle();

    if (block.span == 0)
        emptyHold();

    for (auto& c : channels)
    {
        c.band = carried (c.band);
        c.fullS = carried (c.fullS);
        c.full = carried (c.full);
        c.red = carried (c.red);
        for (auto* m : { &c.h1, &c.h2, &c.lp, &c.lo1, &c.lo2, &c.hi1, &c.hi2, &c.bp })
            m->clean();
    }

    if (peakReduction > reductionPeak.load (std::memory_order_relaxed))
        reductionPeak.store ((float) peakReduction, std::memory_order_relaxed);
    if (peakDetector > detectorPeak.load (std::memory_order_relaxed))
        detectorPeak.store ((float) peakDetector, std::memory_order_relaxed);
    lastLeft.store ((float) channels[0].red, std::memory_order_relaxed);
    lastRight.store ((float) channels[1].red, std::memory_order_relaxed);
    analysis.publish();
}

void Core::report (juce::DynamicObject& record)
{
    static const juce::Identifier reduction ("reduction"), det ("det"), redL ("redL"), redR ("redR"), spec ("spec");
    record.setProperty (reduction, (double) reductionPeak.exchange (0.0f));
    record.setProperty (det, (double) detectorPeak.exchange ((float) loop::silenceDb));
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

void Core::message (const juce::String& key, const juce::var& value)
{
    if (key != "listen")
        return;

    const auto text = value.toString();
    listenMode.store (text == "cut" ? listenCut : (text == "band" ? listenBand : listenOff));
}
} // namespace deess
