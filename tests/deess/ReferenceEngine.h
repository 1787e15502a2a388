#pragma once

#include <deess/Analysis.h>
#include <deess/Engine.h>
#include <deess/Filters.h>
#include <deess/Settings.h>

#include <QwFx/Processor.h>

#include <array>
#include <atomic>

namespace deess::test
{
/*  The de-esser's processing as one plain loop over the samples, every channel's work done in
    turn per sample: the measure the engine's staged, two-lane processing must keep matching. */
class ReferenceEngine : public qw::fx::Processor
{
public:
    ReferenceEngine();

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
} // namespace deess::test
