#pragma once

#include "Analysis.h"
#include "Filters.h"
#include "Lanes.h"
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

    // The reduction and the detector's figures, without the spectrum.
    void collectFigures (juce::DynamicObject& record) override;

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

    /*  The last two values of one signal in both channels. A section's memory is its input's
        and its output's; in a chain, one section's output is the next one's input, so each
        signal's values are kept once. */
    struct Trail
    {
        Pair v1, v2;

        void push (Pair v) noexcept
        {
            v2 = v1;
            v1 = v;
        }
    };

    static Pair section (const Pair* c, Pair x, const Trail& in, const Trail& out) noexcept
    {
        return c[0] * x + c[1] * in.v1 + c[2] * in.v2 - c[3] * out.v1 - c[4] * out.v2;
    }

    // The sub-block's filters, both channels at once: the detector and its powers from the
    // input, the bands of the delayed sound from the frame's dry buffers.
    void filter (const double* left, const double* right, int n) noexcept;

    // Levels and knee, link, hold and release, then the gains, each stage over the sub-block.
    void detect (double thr0, double range0, double link, bool relative, int span, double aAtt, double aRel, int n,
                 double& peakReduction, double& peakDetector) noexcept;

    double setting (int index) const noexcept { return (double) p[(size_t) index]; }

    std::array<Channel, 2> channels;
    int hmask = 0;
    double now = 0.0;
    bool init = false;
    double lf = 0.0, w = 0.0, thr = 0.0, range = 0.0;
    double sp = 0.0, bl = 0.0, lc = 0.0, lb = 0.0;
    double aDet = 0.0, aFull = 0.0; // the detector's smoothing, set each block for filter
    Slide slide;
    Analysis analysis;

    // One sub-block's stages: the detector's output, its two powers (plus the floor), the
    // reductions asked, the bands of the delayed sound, and the gains.
    std::array<Pair, designSize> coefficients {};

    // How far through a sub-block of fractionsFor samples each sample is, for the glides.
    std::array<double, maxBlock> fractions {};
    int fractionsFor = 0;

    std::array<Pair, maxBlock> detected {}, bandPower {}, fullPower {}, wanted {}, lows {}, highs {}, bells {},
        gains {};

    std::atomic<int> listenMode { 0 };
    std::atomic<float> reductionPeak { 0.0f }, detectorPeak { -120.0f };
    std::atomic<float> lastLeft { 0.0f }, lastRight { 0.0f };
};
} // namespace deess
