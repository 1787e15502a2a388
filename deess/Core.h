#pragma once

#include "Analysis.h"
#include "Filters.h"
#include "Settings.h"

#include <QwFx/Processor.h>

#include <array>
#include <atomic>

namespace deess
{
// The processing loop's times, floors and snaps.
namespace loop
{
constexpr double glideSeconds = 0.02;
constexpr double detectorSeconds = 0.001; // the band's and the whole signal's mean squares
constexpr double wholeFallSeconds = 0.05; // the whole signal's level falling
constexpr double attackSeconds = 0.0005;
constexpr double frequencySnap = 1e-4; // the logarithm of FREQUENCY and WIDTH
constexpr double levelSnap = 1e-3;     // THRESHOLD and RANGE, in dB
constexpr double weightSnap = 1e-4;    // the mode and listen weights
constexpr double bypassSnap = 1e-5;    // as the frame glides its bypass

constexpr double holdSeconds = 0.01; // the longest look-ahead the hold is sized for
constexpr double powerFloor = 1e-12; // added to every power before its logarithm
constexpr double relativeFloorDb = -70.0;
constexpr double nearFloorPower = 1.001e-7; // a little above the power that reads relativeFloorDb
constexpr double kneeDb = 4.0;
constexpr double gainFloorDb = 1e-4; // a smaller reduction is no reduction
constexpr double silenceDb = -120.0; // the detector peak when nothing was read
constexpr double carriedLimit = 1e9;
constexpr double tiny = 1e-20;

constexpr double dbPerNeper = 4.3429448190325175;
constexpr double nepersPerDb = 0.1151292546;
} // namespace loop

// One channel's carried state: the eight section memories and the smoothed values.
struct Channel
{
    SectionMemory h1, h2, lp, lo1, lo2, hi1, hi2, bp;
    double band = 0.0, fullS = 0.0, full = 0.0, red = 0.0;
};

// One sub-block's settings: each glide before (…0) and after (…1) its step, the smoothing
// coefficients and the hold's span.
struct SubBlock
{
    int n = 0;
    double thr0 = 0.0, thr1 = 0.0, range0 = 0.0, range1 = 0.0;
    double sp0 = 0.0, sp1 = 0.0, bl0 = 0.0, bl1 = 0.0, lc0 = 0.0, lc1 = 0.0, lb0 = 0.0, lb1 = 0.0;
    double byp0 = 0.0, byp1 = 0.0;
    double aDet = 0.0, aFull = 0.0, aAtt = 0.0, aRel = 0.0, link = 0.0;
    bool relative = true;
    int span = 0;
};

/*  What the de-esser and its plain per-sample reference share: preparation, reset, latency,
    report and page messages, the sub-block's glide steps and designs, and the guards and
    publishing at its end. The per-sample arithmetic (filters, detection, hold, link, attack and
    release, the glides' interpolation, the output blend) is each derived class's own.

    Short names follow the formulas: lf log frequency, w width, thr threshold, sp split, bl bell,
    lc listen cut, lb listen band; lat and byp are the frame's latency and bypass weight. */
class Core : public qw::fx::Processor
{
public:
    Core();

protected:
    void start() override;
    void reset() override;
    void changed() override;
    int latencyFor() override;
    // The reduction and the detector's figures; the report adds the spectrum.
    void figures (juce::DynamicObject& record) override;
    void report (juce::DynamicObject& record) override;
    void message (const juce::String& key, const juce::var& value) override;

    // The hold belongs to the derived class: sized by start, emptied by reset and after a
    // sub-block without look-ahead.
    virtual void resizeHold (int size) = 0;
    virtual void emptyHold() noexcept = 0;

    // The steps before the first sample, into b: glides, redesign and slide, coefficients, span.
    // While every glide stands at its target and nothing has changed, the numbers are those of
    // the sub-block before, and only the size, the bypass and the span are written into b, which
    // must then be the block the last begin wrote; unsettle has the next begin work them all out
    // again.
    void begin (int n, SubBlock& b) noexcept;
    void unsettle() noexcept { settled = false; }

    // The steps after the last sample: the slide settles, the carried values and memories are
    // guarded, the peaks and last reductions published.
    void finish (const SubBlock& block, double peakReduction, double peakDetector) noexcept;

    // Guards the channels' carried values and section memories after a sub-block: broken or
    // denormal-small memories and values become 0. A loop that guards them as it keeps them
    // has nothing left to do here.
    virtual void guard() noexcept;

    double setting (Index index) const noexcept { return (double) p[(size_t) at (index)]; }

    std::array<Channel, 2> channels;
    int holdSize = 0;
    Slide slide;
    Analysis analysis;

private:
    // Per sample rate, and kept while what they are made of stays the same.
    double aDet = 0.0, aFull = 0.0, aAtt = 0.0;
    int glideStepFor = 0;
    double glideStep = 0.0;
    float logFor = 0.0f, releaseFor = 0.0f, modeFor = 0.0f, detectFor = 0.0f, latencyOf = 0.0f;
    double logTarget = 0.0, releaseStep = 0.0, chosenMode = 0.0;
    bool relative = true;
    int latencySamples = 0;

    bool init = false;
    double lf = 0.0, w = 0.0, thr = 0.0, range = 0.0;
    double sp = 0.0, bl = 0.0, lc = 0.0, lb = 0.0;

    // Set while every glide of begin stands at its target, the settings unchanged since and the
    // listen mode still settledListen: then begin's numbers are settledBlock's but for the size,
    // the bypass and the span, which the frame moves on its own.
    bool settled = false;
    int settledListen = 0;
    SubBlock settledBlock;
    bool blockSettled = false; // the caller's block holds settledBlock's numbers

    std::atomic<int> listenMode { 0 };
    std::atomic<float> reductionPeak { 0.0f }, detectorPeak { (float) loop::silenceDb };
    std::atomic<float> lastLeft { 0.0f }, lastRight { 0.0f };
};
} // namespace deess
