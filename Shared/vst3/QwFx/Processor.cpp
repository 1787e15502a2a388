#include "Processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace qw::fx
{
namespace
{
using frame::sampleLimit;
using frame::tiny;
constexpr double fadeSeconds = 0.010;
constexpr double glideSeconds = 0.020;
constexpr double glideSnap = 1.0e-5;

double glide (double value, double target, double k) noexcept
{
    const double next = value + (target - value) * k;
    return std::abs (target - next) < glideSnap ? target : next;
}

int limitLatency (int samples) noexcept
{
    return std::min (std::max (samples, 0), Processor::maxLatency);
}

bool supported (Processor::Path path) noexcept
{
    switch (path)
    {
        case Processor::Path::baseline:
            return true;
        case Processor::Path::avx2:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case Processor::Path::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512dq")
                && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx2")
                && __builtin_cpu_supports ("fma");
    }
    return false;
}

// The ceiling the environment sets, or the widest path when it names none.
Processor::Path ceiling() noexcept
{
    const char* named = std::getenv ("QW_ENGINE_PATH");
    for (const auto capped : { Processor::Path::baseline, Processor::Path::avx2 })
        if (named != nullptr && std::strcmp (named, Processor::nameOf (capped)) == 0)
            return capped;
    return Processor::Path::avx512;
}

// Copies m samples between the sub-block and the ring from position at on, in the two runs the
// wrap leaves.
template <typename Step>
void runs (int at, int m, Step&& step)
{
    const int first = std::min (m, Processor::ringSize - at);
    step (at, 0, first);
    step (0, first, m - first);
}

// The load's clock: the processor's time-stamp counter, a fraction of the cost of the system
// clock per read; elsewhere the system clock itself.
unsigned long long ticks() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return (unsigned long long) std::chrono::steady_clock::now().time_since_epoch().count();
#endif
}

double systemSeconds() noexcept
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Raised with a plain read and write: only the audio thread raises, the report takes by exchange.
void raise (std::atomic<float>& peak, double value) noexcept
{
    const auto v = static_cast<float> (value);
    if (v > peak.load (std::memory_order_relaxed))
        peak.store (v, std::memory_order_relaxed);
}
} // namespace

Processor::Processor (int numSettings, int mixAt, int outAt, int bypassAt)
    : settingsCount (std::min (std::max (numSettings, 0), maxSettings))
    , mixIndex (mixAt)
    , outIndex (outAt)
    , bypassIndex (bypassAt)
{
    jassert (mixAt >= 0 && mixAt < settingsCount);
    jassert (outAt >= 0 && outAt < settingsCount);
    jassert (bypassAt >= 0 && bypassAt < settingsCount);
}

bool Processor::canRun (Path path) noexcept
{
    return path <= ceiling() && supported (path);
}

const char* Processor::nameOf (Path path) noexcept
{
    switch (path)
    {
        case Path::baseline:
            return "baseline";
        case Path::avx2:
            return "avx2";
        case Path::avx512:
            return "avx512";
    }
    return "baseline";
}

double Processor::clean (double x) noexcept
{
    // The negated test also sends NaN to 0.
    if (! (x <= -tiny || x >= tiny))
        return 0.0;
    return std::min (std::max (x, -sampleLimit), sampleLimit);
}

void Processor::prepare (double sampleRate, int, int)
{
    fs = sampleRate;

    glideStepFor = 0;
    gainFor = std::numeric_limits<float>::quiet_NaN();

    chosen = Path::baseline;
    for (const auto available : allPaths)
        if (available <= wanted && canRun (available))
            chosen = available;
    kernels = chosen == Path::avx512 ? frame::avx512Kernels()
                                     : (chosen == Path::avx2 ? frame::avx2Kernels() : frame::baselineKernels());

    mixValue = 1.0;
    gainValue = 1.0;
    byp = 0.0;
    gate = 1.0;
    lat = 0;
    wait = 0;
    dpos = 0;
    subInPeak = 0.0;
    subOutPeak = 0.0;
    ready = false;
    started = false;

    ringL.assign (ringSize, 0.0f);
    ringR.assign (ringSize, 0.0f);

    p.fill (0.0f);

    start();
    reset();

    reportedLatency.exchange (0);
    busyTicks = 0;
    spanTime = 0.0;
    secondsFrom = systemSeconds();
    ticksFrom = ticks();
}

void Processor::process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& info)
{
    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    levels = {};
    if (n <= 0 || channels <= 0)
        return;

    const auto begin = ticks();

    host = info;
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    // The values are copied only when they differ, bit for bit, from the block before's.
    const auto valueBytes = static_cast<size_t> (settingsCount) * sizeof (float);
    if (! ready)
    {
        std::memcpy (p.data(), values, valueBytes);
        const auto target = glideTargets();
        mixValue = target.mix;
        gainValue = target.gain;
        byp = target.bypass;
        ready = true;
        changed();
    }
    else if (std::memcmp (p.data(), values, valueBytes) != 0)
    {
        std::memcpy (p.data(), values, valueBytes);
        changed();
    }

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int m = std::min (maxBlock, n - offset);
        subBlock (left + offset, right != nullptr ? right + offset : nullptr, offset, m);

        if (host.playing && host.hasPosition)
            host.ppq += m / fs * host.bpm / 60.0;
    }

    sideLeftPtr = nullptr;
    sideRightPtr = nullptr;
    levels.peak = static_cast<float> (writtenPeak);
    writtenPeak = 0.0;

    // Once a call: the report only asks whether anything ran and how much.
    liveCount.store (1, std::memory_order_relaxed);
    spanTotal.store (spanTotal.load (std::memory_order_relaxed) + (unsigned int) n, std::memory_order_relaxed);

    measureLoad (ticks() - begin, n);
}

Processor::Targets Processor::glideTargets() noexcept
{
    // The same value gives the same gain: the power is taken again only when OUTPUT moves.
    const float out = p[(size_t) outIndex];
    if (! (out == gainFor))
    {
        gainFor = out;
        gainTarget = std::pow (10.0, out / 20.0);
    }
    return { p[(size_t) mixIndex] / 100.0, gainTarget, p[(size_t) bypassIndex] > 0.5f ? 1.0 : 0.0 };
}

void Processor::subBlock (float* left, float* right, int offset, int m)
{
    const auto count = static_cast<size_t> (m);

    hasSide = sideLeftPtr != nullptr;
    sideClear = sideClear && ! hasSide;
    if (hasSide)
    {
        for (size_t i = 0; i < count; ++i)
        {
            sideL[i] = clean (sideLeftPtr[(size_t) offset + i]);
            sideR[i] = clean (sideRightPtr[(size_t) offset + i]);
        }
    }
    else if (! sideClear)
    {
        // Cleared once after a side chain: the rows stay zero while none comes.
        sideL.fill (0.0);
        sideR.fill (0.0);
        sideClear = true;
    }

    subInPeak = std::max (subInPeak, kernels.cleanInput (left, right, inL.data(), inR.data(), m));

    // Latency and fade: a new delay is taken only once the output has faded to silence.
    const int want = limitLatency (latencyFor());
    if (wait > 0)
        wait -= m;

    double gate1;
    if (want == lat && wait <= 0 && gate == 1.0)
    {
        // Open and staying open: min (1 + step, 1).
        gate1 = 1.0;
    }
    else if (want == lat && wait <= 0)
    {
        gate1 = std::min (gate + m / (fadeSeconds * fs), 1.0);
    }
    else
    {
        gate1 = std::max (gate - m / (fadeSeconds * fs), 0.0);
        if (want != lat && (gate == 0.0 || ! started))
        {
            lat = want;
            reportedLatency.store (want);
            wait = started ? want : 0;
            reset();
            std::fill (ringL.begin(), ringL.end(), 0.0f);
            std::fill (ringR.begin(), ringR.end(), 0.0f);
            gate1 = started ? 0.0 : 1.0;
        }
    }
    const double gate0 = gate;
    gate = gate1;
    started = true;

    // All of the sub-block goes in before any is read back: a read never reaches a slot written
    // later in the same sub-block, as the ring is longer than the largest latency by more than
    // a sub-block.
    auto write = [this] (int at, int from, int length)
    {
        for (int k = 0; k < length; ++k)
        {
            ringL[(size_t) (at + k)] = static_cast<float> (inL[(size_t) (from + k)]);
            ringR[(size_t) (at + k)] = static_cast<float> (inR[(size_t) (from + k)]);
        }
    };
    auto read = [this] (int at, int from, int length)
    {
        for (int k = 0; k < length; ++k)
        {
            dryL[(size_t) (from + k)] = ringL[(size_t) (at + k)];
            dryR[(size_t) (from + k)] = ringR[(size_t) (at + k)];
        }
    };
    runs (dpos, m, write);
    runs ((dpos - lat) & ringMask, m, read);
    dpos = (dpos + m) & ringMask;

    run (inL.data(), inR.data(), m);

    if (m != glideStepFor)
    {
        glideStepFor = m;
        glideStep = 1.0 - std::exp (-m / (glideSeconds * fs));
    }
    const double k = glideStep;
    const auto target = glideTargets();
    const double m0 = mixValue, g0 = gainValue, b0 = byp;
    // A glide at its target gives the target (x + (x − x)·k is x, and within the snap).
    const bool atTargets = m0 == target.mix && g0 == target.gain && b0 == target.bypass;
    const double m1 = atTargets ? target.mix : glide (m0, target.mix, k);
    const double g1 = atTargets ? target.gain : glide (g0, target.gain, k);
    const double b1 = atTargets ? target.bypass : glide (b0, target.bypass, k);
    mixValue = m1;
    gainValue = g1;
    byp = b1;

    if (m != fractionsFor)
    {
        fractionsFor = m;
        for (size_t i = 0; i < count; ++i)
            fractions[i] = static_cast<double> (i + 1) / m;
    }
    const frame::OutputInput out { inL.data(), inR.data(), dryL.data(), dryR.data(), fractions.data(),
                                   m,          m0,         m1,          g0,          g1,
                                   b0,         b1,         gate0,       gate1 };
    const auto written = kernels.writeOutput (out, left, right);
    subOutPeak = std::max (subOutPeak, written.peak);
    writtenPeak = std::max (writtenPeak, written.writtenPeak);
    levels.squares += written.squares;

    if (written.broken)
    {
        reset();
        std::fill (ringL.begin(), ringL.end(), 0.0f);
        std::fill (ringR.begin(), ringR.end(), 0.0f);
        if (! std::isfinite (mixValue))
            mixValue = 1.0;
        if (! std::isfinite (gainValue))
            gainValue = 1.0;
        if (! std::isfinite (byp))
            byp = 0.0;
    }

    raise (inPeak, subInPeak);
    raise (outPeak, subOutPeak);

    afterOutput (left, right != nullptr ? right : left, m);

    subInPeak = 0.0;
    subOutPeak = 0.0;
}

void Processor::measureLoad (unsigned long long busy, int n)
{
    busyTicks += busy;
    spanTime += n / fs;
    if (spanTime >= 1.0)
    {
        // Seconds per tick from the stretch since the last publication, read once a second of audio.
        const double seconds = systemSeconds();
        const auto now = ticks();
        const double elapsed = seconds - secondsFrom;
        const auto passed = now - ticksFrom;
        if (passed > 0 && elapsed > 0.0)
            loadValue.store (static_cast<float> ((double) busyTicks * (elapsed / (double) passed) / spanTime));
        secondsFrom = seconds;
        ticksFrom = now;
        busyTicks = 0;
        spanTime = 0.0;
    }
}

double Processor::tailSeconds (const float*)
{
    return 0.0;
}

int Processor::latency() const
{
    return reportedLatency.load();
}

int Processor::refreshLatency (const float* values)
{
    std::copy (values, values + settingsCount, p.begin());
    changed();
    const int samples = limitLatency (latencyFor());
    reportedLatency.store (samples);
    return samples;
}

void Processor::idle (const float*) {}

void Processor::collectReport (juce::DynamicObject& record)
{
    frameFigures (record);
    report (record);
}

void Processor::collectFigures (juce::DynamicObject& record)
{
    frameFigures (record);
    figures (record);
}

void Processor::frameFigures (juce::DynamicObject& record)
{
    // Interned once: building identifiers from text takes the framework's global string-pool lock.
    static const juce::Identifier type ("type"), inPk ("inPk"), outPk ("outPk"), latencyKey ("latency"),
        loadKey ("load"), overruns ("overruns"), sr ("sr"), live ("live"), spanKey ("span");
    record.setProperty (type, "meter");
    record.setProperty (inPk, static_cast<double> (inPeak.exchange (0.0f)));
    record.setProperty (outPk, static_cast<double> (outPeak.exchange (0.0f)));
    record.setProperty (latencyKey, reportedLatency.load());
    record.setProperty (loadKey, static_cast<double> (loadValue.load()));
    record.setProperty (overruns, 0);
    record.setProperty (sr, fs);
    record.setProperty (live, liveCount.exchange (0) > 0);
    const auto total = spanTotal.load (std::memory_order_relaxed);
    record.setProperty (spanKey, (int) (total - spanTaken));
    spanTaken = total;
}

void Processor::setSideChain (const float* left, const float* right)
{
    // Either pointer may be missing; a lone channel feeds both sides.
    sideLeftPtr = left != nullptr ? left : right;
    sideRightPtr = right != nullptr ? right : sideLeftPtr;
}

void Processor::handleMessage (const juce::var& message)
{
    const auto type = message.getProperty ("type", {}).toString();
    if (type == "set")
        this->message (message.getProperty ("k", {}).toString(), message.getProperty ("v", {}));
    else
        otherMessage (message);
}

juce::String Processor::saveState()
{
    return {};
}

void Processor::processMidi (juce::MidiBuffer&, int, const float*, const HostInfo&) {}

void Processor::loadState (const juce::String&) {}
} // namespace qw::fx
