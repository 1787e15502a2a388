#pragma once

#include "Analysis.h"
#include "Filters.h"
#include "Settings.h"

#include <QwFx/Processor.h>

#include <array>
#include <atomic>
#include <vector>

namespace deess
{
/*  Running maximum over the values pushed during the last span + 1 samples. Candidates that a
    later, larger value outranks are dropped, so each value enters and leaves the ring once. */
class Hold
{
public:
    // Size is a power of two, larger than any span that will be asked for.
    void resize (int size);

    void empty() noexcept { head = tail = 0; }

    double push (double value, double now, int span) noexcept
    {
        while (tail != head && values[(size_t) ((tail - 1) & mask)] <= value)
            tail = (tail - 1) & mask;

        values[(size_t) tail] = value;
        times[(size_t) tail] = now;
        tail = (tail + 1) & mask;

        while (times[(size_t) head] < now - span)
            head = (head + 1) & mask;

        return values[(size_t) head];
    }

private:
    std::vector<double> values, times;
    int mask = 0, head = 0, tail = 0;
};

/*  The de-esser: a side chain filtered into the detection band around FREQUENCY, read against
    THRESHOLD through a 4 dB knee up to RANGE, held over the look-ahead, and a reduction of the
    delayed sound over the whole band, above the crossover or in a bell. */
class Engine : public qw::fx::Processor
{
public:
    Engine();

protected:
    void start() override;
    void reset() override;
    int latencyFor() override;
    void run (double* left, double* right, int n) override;
    void report (juce::DynamicObject& record) override;
    void message (const juce::String& key, const juce::var& value) override;

private:
    struct Channel
    {
        SectionMemory h1, h2, lp, lo1, lo2, hi1, hi2, bp;
        double band = 0.0, fullS = 0.0, full = 0.0, red = 0.0;
        Hold hold;

        void clearSignal() noexcept;
        void guard() noexcept;
    };

    double setting (int index) const noexcept { return (double) p[(size_t) index]; }

    std::array<Channel, 2> channels;
    int hmask = 0;
    double now = 0.0;
    bool init = false;
    double lf = 0.0, w = 0.0, thr = 0.0, range = 0.0;
    double sp = 0.0, bl = 0.0, lc = 0.0, lb = 0.0;
    Slide slide;
    Analysis analysis;

    std::atomic<int> listenMode { 0 };
    std::atomic<float> reductionPeak { 0.0f }, detectorPeak { -120.0f };
    std::atomic<float> lastLeft { 0.0f }, lastRight { 0.0f };
};
} // namespace deess
