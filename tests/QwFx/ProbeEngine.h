/*
 * Gives tests an engine that logs how the frame drives it, and helpers that make signals and push
 * them through. A test first sets want, the latency to ask for, and work, which alters the signal
 * in place; feed then cuts a signal into blocks for process, and the public logs show what the
 * overrides received. Nothing here empties those logs, so they cover the engine's whole life,
 * resets included.
 */
#pragma once

#include <QwFx/Processor.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qw::fx::test
{
// Indices of the rows the frame applies itself.
constexpr int mixAt = 5, outAt = 6, bypassAt = 11;
constexpr int rowCount = 12;

using Values = std::array<float, rowCount + 1>;

// Full mix, 0 dB out, not bypassed; the extra slot past the engine's rows must be ignored.
inline Values neutralValues()
{
    Values v {};
    v[mixAt] = 100.0f;
    return v;
}

// An engine that records what the frame shows it and lets a test choose its signal work.
class ProbeEngine : public Processor
{
public:
    // What one call of run was given, copied before work touches the samples. resetsBefore counts
    // all resets so far, not those since the previous run.
    struct Run
    {
        int n = 0;
        int resetsBefore = 0;
        int lat = 0;
        double fs = 0.0;
        double byp = 0.0;
        bool hasSide = false;
        HostInfo host;
        std::vector<double> inL, inR, dryL, dryR, sideL, sideR;
    };

    // Keeps the pointers, not the samples: they are good for comparing addresses, but may be read
    // only while the buffer they point into still lives.
    struct After
    {
        float* left = nullptr;
        float* right = nullptr;
        int n = 0;
    };

    struct Message
    {
        juce::String key;
        juce::var value;
    };

    ProbeEngine() : Processor (rowCount, mixAt, outAt, bypassAt) {}

    // Makes the engine line its output up with the dry signal, as a real delaying engine must.
    void delayByLatency()
    {
        // Holds this, so the function must not be used once the engine is gone. It replaces
        // whatever work was set before.
        work = [this] (double* l, double* r, int n)
        {
            for (int i = 0; i < n; ++i)
            {
                // The input is stored before l[i] is overwritten. With lat = 3, the first three
                // samples after a reset give 0 and the fourth gives the first. The history grows
                // until the next reset.
                historyL.push_back (l[i]);
                historyR.push_back (r[i]);
                const auto at = historyL.size() - 1;
                const auto d = static_cast<size_t> (lat);
                l[i] = at >= d ? historyL[at - d] : 0.0;
                r[i] = at >= d ? historyR[at - d] : 0.0;
            }
        };
    }

    // The answer latencyFor gives; the lat in each Run shows the value the engine held during that
    // call.
    int want = 0;
    // Left empty, run only records and the signal stays as it came.
    std::function<void (double*, double*, int)> work;
    std::function<void (juce::DynamicObject&)> extraReport, extraFigures;

    // The start, reset and changed calls in the order they came; run, afterOutput and the messages
    // have logs of their own.
    std::vector<std::string> calls;
    double fsAtStart = 0.0;
    std::vector<Run> runs;
    std::vector<After> afters;
    std::vector<Message> messages;
    std::vector<juce::var> others;

    int count (const std::string& call) const
    {
        int c = 0;
        for (const auto& s : calls)
            c += s == call ? 1 : 0;
        return c;
    }

protected:
    void start() override
    {
        calls.push_back ("start");
        fsAtStart = fs;
    }

    void reset() override
    {
        calls.push_back ("reset");
        // Without this, delayByLatency would let samples from before the reset come out after it.
        historyL.clear();
        historyR.clear();
    }

    int latencyFor() override { return want; }

    void changed() override { calls.push_back ("changed"); }

    void run (double* left, double* right, int n) override
    {
        const auto end = static_cast<size_t> (n);
        Run r;
        r.n = n;
        r.resetsBefore = count ("reset");
        r.lat = lat;
        r.fs = fs;
        r.byp = byp;
        r.hasSide = hasSide;
        r.host = host;
        r.inL.assign (left, left + n);
        r.inR.assign (right, right + n);
        r.dryL.assign (dryL.begin(), dryL.begin() + static_cast<long> (end));
        r.dryR.assign (dryR.begin(), dryR.begin() + static_cast<long> (end));
        // Copied whatever hasSide says, so look at that flag before taking these for a side
        // signal. Like the dry buffers, they must hold at least n samples.
        r.sideL.assign (sideL.begin(), sideL.begin() + static_cast<long> (end));
        r.sideR.assign (sideR.begin(), sideR.begin() + static_cast<long> (end));
        runs.push_back (std::move (r));

        if (work)
            work (left, right, n);
    }

    void report (juce::DynamicObject& record) override
    {
        if (extraReport)
            extraReport (record);
    }

    void figures (juce::DynamicObject& record) override
    {
        if (extraFigures)
            extraFigures (record);
    }

    void afterOutput (float* left, float* right, int n) override { afters.push_back ({ left, right, n }); }

    void message (const juce::String& key, const juce::var& value) override { messages.push_back ({ key, value }); }

    void otherMessage (const juce::var& m) override { others.push_back (m); }

private:
    std::vector<double> historyL, historyR;
};

struct Output
{
    std::vector<float> left, right;
};

// Feeds a stereo signal through the engine in blocks of blockSize and gathers what comes out.
inline Output feed (Processor& engine, const float* values, const std::vector<float>& left,
                    const std::vector<float>& right, int blockSize, const HostInfo& host = {})
{
    Output out;
    // right must be at least as long as left, and blockSize above zero or the loop would not
    // advance. 1000 samples in blocks of 480 go in as 480, 480 and 40.
    const int total = static_cast<int> (left.size());
    for (int offset = 0; offset < total; offset += blockSize)
    {
        const int n = std::min (blockSize, total - offset);
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, left[static_cast<size_t> (offset + i)]);
            buffer.setSample (1, i, right[static_cast<size_t> (offset + i)]);
        }
        engine.process (buffer, values, host);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            out.right.push_back (buffer.getSample (1, i));
        }
    }
    return out;
}

inline std::vector<float> constant (size_t n, float value)
{
    return std::vector<float> (n, value);
}

// A signal with no two equal neighbours, so a wrong delay cannot pass unnoticed.
inline std::vector<float> ramp (size_t n, float scale = 1.0f)
{
    std::vector<float> v (n);
    // Stays between 0.1 and 0.9 times scale, so the zeros a delay puts out first stand apart from
    // the signal.
    for (size_t i = 0; i < n; ++i)
        v[i] = scale * static_cast<float> (std::sin (0.01 * static_cast<double> (i)) * 0.4 + 0.5);
    return v;
}

inline juce::DynamicObject::Ptr takeReport (Processor& engine)
{
    juce::DynamicObject::Ptr record = new juce::DynamicObject();
    engine.collectReport (*record);
    return record;
}
} // namespace qw::fx::test
