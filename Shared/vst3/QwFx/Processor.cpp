#include "Processor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qw::fx
{
namespace
{
constexpr double tiny = 1.0e-20;
constexpr double sampleLimit = 64.0;
constexpr double outputGuard = 1.0e9;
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
    busyTime = 0.0;
    spanTime = 0.0;
}

void Processor::process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& info)
{
    const int n = buffer.getNumSamples();
    const int channels = std::min (buffer.getNumChannels(), 2);
    if (n <= 0 || channels <= 0)
        return;

    const auto begin = std::chrono::steady_clock::now();

    host = info;
    float* left = buffer.getWritePointer (0);
    float* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    std::copy (values, values + settingsCount, p.begin());

    const auto valueBytes = static_cast<size_t> (settingsCount) * sizeof (float);
    if (! ready)
    {
        const auto target = glideTargets();
        mixValue = target.mix;
        gainValue = target.gain;
        byp = target.bypass;
        ready = true;
        std::memcpy (previousValues.data(), p.data(), valueBytes);
        changed();
    }
    else if (std::memcmp (previousValues.data(), p.data(), valueBytes) != 0)
    {
        std::memcpy (previousValues.data(), p.data(), valueBytes);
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

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    measureLoad (elapsed.count(), n);
}

Processor::Targets Processor::glideTargets() const noexcept
{
    return { p[(size_t) mixIndex] / 100.0, std::pow (10.0, p[(size_t) outIndex] / 20.0),
             p[(size_t) bypassIndex] > 0.5f ? 1.0 : 0.0 };
}

void Processor::subBlock (float* left, float* right, int offset, int m)
{
    const auto count = static_cast<size_t> (m);

    hasSide = sideLeftPtr != nullptr;
    if (hasSide)
    {
        for (size_t i = 0; i < count; ++i)
        {
            sideL[i] = clean (sideLeftPtr[(size_t) offset + i]);
            sideR[i] = clean (sideRightPtr[(size_t) offset + i]);
        }
    }
    else
    {
        std::fill (sideL.begin(), sideL.begin() + m, 0.0);
        std::fill (sideR.begin(), sideR.begin() + m, 0.0);
    }

    for (size_t i = 0; i < count; ++i)
    {
        inL[i] = clean (left[i]);
        inR[i] = right != nullptr ? clean (right[i]) : inL[i];
        subInPeak = std::max (subInPeak, std::max (std::abs (inL[i]), std::abs (inR[i])));
    }

    // Latency and fade: a new delay is taken only once the output has faded to silence.
    const int want = limitLatency (latencyFor());
    const double step = m / (fadeSeconds * fs);
    if (wait > 0)
        wait -= m;

    double gate1;
    if (want == lat && wait <= 0)
    {
        gate1 = std::min (gate + step, 1.0);
    }
    else
    {
        gate1 = std::max (gate - step, 0.0);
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

    for (size_t i = 0; i < count; ++i)
    {
        const auto write = static_cast<size_t> ((dpos + (int) i) & ringMask);
        const auto read = static_cast<size_t> ((dpos + (int) i - lat) & ringMask);
        ringL[write] = static_cast<float> (inL[i]);
        ringR[write] = static_cast<float> (inR[i]);
        dryL[i] = ringL[read];
        dryR[i] = ringR[read];
    }
    dpos = (dpos + m) & ringMask;

    run (inL.data(), inR.data(), m);

    const double k = 1.0 - std::exp (-m / (glideSeconds * fs));
    const auto target = glideTargets();
    const double m0 = mixValue, g0 = gainValue, b0 = byp;
    const double m1 = glide (m0, target.mix, k);
    const double g1 = glide (g0, target.gain, k);
    const double b1 = glide (b0, target.bypass, k);
    mixValue = m1;
    gainValue = g1;
    byp = b1;

    bool broken = false;
    for (size_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double> (i + 1) / m;
        const double b = b0 + (b1 - b0) * t;
        const double wet = (m0 + (m1 - m0) * t) * (1.0 - b);
        const double gn = g0 + (g1 - g0) * t;
        const double g = gn + b * (1.0 - gn);
        const double u = gate0 + (gate1 - gate0) * t;
        const double fade = u * u * (3.0 - 2.0 * u);

        double l = (dryL[i] + wet * (inL[i] - dryL[i])) * g * fade;
        double r = (dryR[i] + wet * (inR[i] - dryR[i])) * g * fade;

        if (! (l > -outputGuard && l < outputGuard) || ! (r > -outputGuard && r < outputGuard))
        {
            l = 0.0;
            r = 0.0;
            broken = true;
        }

        left[i] = static_cast<float> (l);
        if (right != nullptr)
            right[i] = static_cast<float> (r);
        subOutPeak = std::max (subOutPeak, std::max (std::abs (l), std::abs (r)));
    }

    if (broken)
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
    liveCount.fetch_add (1);
    spanCount.fetch_add (m);
}

void Processor::measureLoad (double seconds, int n)
{
    busyTime += seconds;
    spanTime += n / fs;
    if (spanTime >= 1.0)
    {
        loadValue.store (static_cast<float> (busyTime / spanTime));
        busyTime = 0.0;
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
    record.setProperty (spanKey, spanCount.exchange (0));
    report (record);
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
