/*
 * Carries the de-esser's state from one sub-block to the next around a per-sample loop that the
 * derived class supplies. begin turns the settings into glide ends and coefficients, the loop runs
 * on them, and finish guards the channels and publishes the figures through atomics, which figures
 * and report read. start comes before the first begin, as it sets the coefficients that depend on
 * the sample rate. Once the glides have arrived, begin reuses its numbers until a setting or the
 * listen mode changes or reset runs.
 */
#include "Core.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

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

// Goes the share k of the way and lands exactly on the target once within tolerance; without that
// landing the equality tests in begin might never hold. From 0 towards 1 with k 0.5 it gives 0.5,
// then 0.75.
double glide (double current, double target, double k, double tolerance) noexcept
{
    const double y = current + (target - current) * k;
    return std::abs (target - y) < tolerance ? target : y;
}

/*  The carried values and section memories of both channels, two numbers at a time and without a
    branch: broken or denormal-small memories become 0 (as SectionMemory::clean), and so do
    smoothed values at or beyond carriedLimit. The channels are walked as the doubles they are
    made of, eight memories of four and then the four smoothed values each. */
void guardChannels (std::array<Channel, 2>& channels) noexcept
{
    using Two = double __attribute__ ((vector_size (16)));
    constexpr int memories = 8 * 4, perChannel = memories + 4;
    // The walk below relies on this layout of 36 doubles a channel, so a field added to Channel
    // stops the build until the counts here follow.
    static_assert (sizeof (Channel) == perChannel * sizeof (double) && std::is_standard_layout_v<Channel>);
    static_assert (sizeof (channels) == 2 * sizeof (Channel));
    constexpr double inf = std::numeric_limits<double>::infinity();

    const Two unbounded { inf, inf }, bounded { loop::carriedLimit, loop::carriedLimit };
    const Two tiny { loop::tiny, loop::tiny };
    auto tidy = [&tiny] (unsigned char* at, Two limit)
    {
        Two v;
        std::memcpy (&v, at, sizeof v);
        const Two a = v < Two {} ? -v : v;
        // NaN fails both tests and becomes 0.
        v = ((a < limit) & (a >= tiny)) ? v : Two {};
        std::memcpy (at, &v, sizeof v);
    };
    for (auto& c : channels)
    {
        auto* bytes = reinterpret_cast<unsigned char*> (&c);
#pragma GCC unroll 16
        // With infinity as the limit, only infinite, NaN or tiny memories become 0; large finite
        // ones stay.
        for (int k = 0; k < memories; k += 2)
            tidy (bytes + k * sizeof (double), unbounded);
#pragma GCC unroll 2
        for (int k = memories; k < perChannel; k += 2)
            tidy (bytes + k * sizeof (double), bounded);
    }
}

// A smoothing step that reaches 1 − 1/e after the given time.
double smoothing (double seconds, double fs) noexcept
{
    // For 1 ms at 48 kHz, 48 samples, the step is about 0.0206 a sample.
    return 1.0 - std::exp (-1.0 / (seconds * fs));
}
} // namespace

Core::Core() : qw::fx::Processor (settingCount, at (Index::mix), at (Index::out), at (Index::bypass)) {}

void Core::start()
{
    // The size is the first power of two, from 16 up, that holds the longest look-ahead and 4
    // more: at 48 kHz 480 + 4 = 484, so 512.
    const double needed = std::ceil (loop::holdSeconds * fs) + 4.0;
    int size = 16;
    while (size < needed)
        size *= 2;
    holdSize = size;
    // Sized before reset, which empties it.
    resizeHold (size);

    reset();

    // Has the next begin put the glides straight on their targets instead of sweeping up from the
    // zeros below.
    init = false;
    settled = false;
    slide.forget();
    lf = w = thr = range = 0.0;
    sp = bl = lc = lb = 0.0;

    aDet = smoothing (loop::detectorSeconds, fs);
    aFull = smoothing (loop::wholeFallSeconds, fs);
    aAtt = smoothing (loop::attackSeconds, fs);
    glideStepFor = 0;
    // NaN equals nothing, so each number kept under these keys is worked out afresh at the new
    // sample rate.
    logFor = releaseFor = modeFor = detectFor = latencyOf = std::numeric_limits<float>::quiet_NaN();

    analysis.prepare (fs);
}

// Clears what the signal left behind but not the glides: init stays as it is, so a setting on its
// way carries on from where it stands.
void Core::reset()
{
    for (auto& c : channels)
    {
        for (auto* m : { &c.h1, &c.h2, &c.lp, &c.lo1, &c.lo2, &c.hi1, &c.hi2, &c.bp })
            m->clear();
        c.band = c.fullS = c.full = c.red = 0.0;
    }
    emptyHold();
    settled = false;
    reductionPeak.store (0.0f);
    detectorPeak.store ((float) loop::silenceDb);
    lastLeft.store (0.0f);
    lastRight.store (0.0f);
}

void Core::changed()
{
    unsettle();
}

int Core::latencyFor()
{
    // Asked at every sub-block: worked out again only when LOOKAHEAD moves.
    const float look = p[(size_t) at (Index::look)];
    if (look == latencyOf)
        return latencySamples;
    latencyOf = look;

    const double samples = (double) look * fs / 1000.0;
    // Written so that NaN gives 0 as well, and the limit is tested before the cast, so the int
    // conversion only sees values in range. 5 ms at 48 kHz gives 240 samples.
    if (! (samples > 0.0))
        latencySamples = 0;
    else if (samples >= maxLatency)
        latencySamples = maxLatency;
    else
        latencySamples = (int) std::nearbyint (samples);
    return latencySamples;
}

void Core::begin (int n, SubBlock& b) noexcept
{
    // Each costly function is taken again only when what it is made of changes.
    if (n != glideStepFor)
    {
        // One step stands for n samples, so the glide's speed does not depend on the sub-block's
        // size: 48 samples at 48 kHz are 1 ms of 20, a step of about 0.0488.
        glideStepFor = n;
        glideStep = 1.0 - std::exp (-n / (loop::glideSeconds * fs));
    }
    const double kb = glideStep;
    const int listen = listenMode.load (std::memory_order_relaxed);
    const double bypassTarget = setting (Index::bypass) > 0.5 ? 1.0 : 0.0;

    if (settled && listen == settledListen)
    {
        // Each glide at its target stays there exactly (x + (x − x)·k is x), the design stays,
        // and so does every number made from the unchanged settings.
        slide.follow (lf, w, fs);
        if (! blockSettled)
        {
            // The block still holds the last ramp, whose starts differ from its ends, so it is
            // replaced once; later settled calls leave these numbers alone.
            b = settledBlock;
            blockSettled = true;
        }
        b.n = n;
        b.byp0 = byp;
        // At its target the glide gives the target.
        b.byp1 = byp == bypassTarget ? bypassTarget : glide (byp, bypassTarget, kb, loop::bypassSnap);
        b.span = std::min (lat, holdSize - 2);
        return;
    }

    const float mode = p[(size_t) at (Index::mode)], detect = p[(size_t) at (Index::detect)];
    if (! (mode == modeFor && detect == detectFor))
    {
        modeFor = mode;
        detectFor = detect;
        chosenMode = std::nearbyint ((double) mode);
        relative = std::nearbyint ((double) detect) == 0.0;
    }
    // Mode and listen choices become weights between 0 and 1, so a switch reaches the loop as a
    // ramp. A mode that is neither of these two leaves both weights at 0.
    const double splitTarget = chosenMode == (double) Mode::splitBand ? 1.0 : 0.0;
    const double bellTarget = chosenMode == (double) Mode::dynamicBell ? 1.0 : 0.0;
    const double cutTarget = listen == listenCut ? 1.0 : 0.0;
    const double bandTarget = listen == listenBand ? 1.0 : 0.0;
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

    // Gliding the logarithm moves by equal ratios: halfway from 4000 to 9000 Hz is 6000 Hz.
    lf = glide (lf, lfTarget, kb, loop::frequencySnap);
    w = glide (w, setting (Index::width), kb, loop::frequencySnap);
    slide.follow (lf, w, fs);

    // Taken before the glides move, so each ramp starts where the one before ended.
    const double thr0 = thr, range0 = range, sp0 = sp, bl0 = bl, lc0 = lc, lb0 = lb;
    thr = glide (thr, setting (Index::thr), kb, loop::levelSnap);
    range = glide (range, setting (Index::range), kb, loop::levelSnap);
    sp = glide (sp, splitTarget, kb, loop::weightSnap);
    bl = glide (bl, bellTarget, kb, loop::weightSnap);
    lc = glide (lc, cutTarget, kb, loop::weightSnap);
    lb = glide (lb, bandTarget, kb, loop::weightSnap);

    const float release = p[(size_t) at (Index::rel)];
    if (! (release == releaseFor))
    {
        releaseFor = release;
        // The release is in milliseconds: 100 at 48 kHz is 4800 samples.
        releaseStep = 1.0 - std::exp (-1.0 / ((double) release * fs / 1000.0));
    }

    // Every field named, so that nothing is cleared first only to be written again.
    b = SubBlock { n,
                   thr0,
                   thr,
                   range0,
                   range,
                   sp0,
                   sp,
                   bl0,
                   bl,
                   lc0,
                   lc,
                   lb0,
                   lb,
                   byp,
                   glide (byp, bypassTarget, kb, loop::bypassSnap),
                   aDet,
                   aFull,
                   aAtt,
                   releaseStep,
                   setting (Index::link) / 100.0,
                   relative,
                   std::min (lat, holdSize - 2) };
    blockSettled = false;

    // Tested after b is filled, so the sub-block that arrives still runs its last ramp. The bypass
    // is left out because begin glides it in the settled case too.
    settled = lf == lfTarget && w == setting (Index::width) && thr == setting (Index::thr)
        && range == setting (Index::range) && sp == splitTarget && bl == bellTarget && lc == cutTarget
        && lb == bandTarget;
    if (settled)
    {
        settledListen = listen;
        settledBlock = b;
        // The starts move onto the ends; otherwise the last ramp would repeat in each settled
        // sub-block.
        settledBlock.thr0 = thr;
        settledBlock.range0 = range;
        settledBlock.sp0 = sp;
        settledBlock.bl0 = bl;
        settledBlock.lc0 = lc;
        settledBlock.lb0 = lb;
    }
}

void Core::finish (const SubBlock& block, double peakReduction, double peakDetector) noexcept
{
    slide.settle();

    if (block.span == 0)
        emptyHold();

    // Comes before the stores below, so that the last reductions are published from guarded
    // values.
    guard();

    // The peak holds the largest value until figures takes it; NaN fails the comparison and is
    // dropped.
    if (peakReduction > reductionPeak.load (std::memory_order_relaxed))
        reductionPeak.store ((float) peakReduction, std::memory_order_relaxed);
    if (peakDetector > detectorPeak.load (std::memory_order_relaxed))
        detectorPeak.store ((float) peakDetector, std::memory_order_relaxed);
    lastLeft.store ((float) channels[0].red, std::memory_order_relaxed);
    lastRight.store ((float) channels[1].red, std::memory_order_relaxed);
    analysis.publish();
}

void Core::guard() noexcept
{
    guardChannels (channels);
}

void Core::figures (juce::DynamicObject& record)
{
    static const juce::Identifier reduction ("reduction"), det ("det"), redL ("redL"), redR ("redR");
    // The exchange reads the peak and restarts it in one step, so the next record covers only what
    // follows.
    record.setProperty (reduction, (double) reductionPeak.exchange (0.0f));
    record.setProperty (det, (double) detectorPeak.exchange ((float) loop::silenceDb));
    record.setProperty (redL, (double) lastLeft.load());
    record.setProperty (redR, (double) lastRight.load());
}

void Core::report (juce::DynamicObject& record)
{
    static const juce::Identifier spec ("spec");
    figures (record);

    std::array<float, bandCount> bands {};
    // Without a spectrum the record keeps its figures and has no spec property.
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
    // Any other text turns listening off. begin compares the mode with settledListen, so no call
    // to unsettle is needed.
    listenMode.store (text == "cut" ? listenCut : (text == "band" ? listenBand : listenOff));
}
} // namespace deess
