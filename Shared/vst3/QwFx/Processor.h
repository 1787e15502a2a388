#pragma once

#include "Biquad.h"
#include "FrameKernels.h"

#include <QwShell/Engine.h>

#include <array>
#include <atomic>
#include <vector>

namespace qw::fx
{
/*  The processing frame every effect engine of the family derives from. It does, the same way
    for every effect, what must never go wrong: it cleans the input, cuts the host's block into
    sub-blocks of at most 128 samples in 64-bit floats, keeps the untouched signal lined up with
    the processed one, changes its delay only behind a 10 ms fade, glides MIX, OUTPUT and BYPASS,
    silences and restarts after a broken output, and publishes peaks, latency and load.

    A derived engine supplies its signal work through the hooks below; run is the only one it
    must write. The published values are the only state shared with the message thread. */
class Processor : public Engine
{
public:
    static constexpr int maxBlock = subBlockSamples;
    static constexpr int ringSize = 131072;
    static constexpr int ringMask = ringSize - 1;
    static constexpr int maxLatency = ringSize - 4096;
    static constexpr int maxSettings = 32;

    // The engine's settings count and the indices of its MIX, OUTPUT and BYPASS rows.
    Processor (int settingsCount, int mixIndex, int outIndex, int bypassIndex);
    ~Processor() override = default;

    // The instruction sets the per-sample work runs on, chosen once at prepare: the widest the
    // processor runs unless a narrower one is asked for. Every path gives the same numbers.
    enum class Path
    {
        baseline, // two doubles at a time, any x86-64
        avx2,     // four (AVX2 with FMA)
        avx512    // eight (AVX-512 F, DQ, VL)
    };
    static constexpr Path allPaths[] = { Path::baseline, Path::avx2, Path::avx512 };

    // Whether this processor runs the path (the baseline always). The environment variable
    // QW_ENGINE_PATH (baseline, avx2 or avx512) caps the choice for the whole process.
    static bool canRun (Path path) noexcept;
    static const char* nameOf (Path path) noexcept;

    // The path to take from the next prepare on, or the widest available below it.
    void usePath (Path path) noexcept { wanted = path; }
    Path path() const noexcept { return chosen; }

    void prepare (double sampleRate, int maxBlockSize, int numOutputChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& info) override;
    double tailSeconds (const float* values) override;
    int latency() const override;
    int refreshLatency (const float* values) override;
    void idle (const float* values) override;
    // The frame's figures, then the derived engine's: the whole report (report), or only what is
    // cheap to gather (figures). Either takes and resets the peaks and counters it reports.
    void collectReport (juce::DynamicObject& record) override;
    void collectFigures (juce::DynamicObject& record) override;
    void setSideChain (const float* left, const float* right) override;
    void handleMessage (const juce::var& message) override;
    juce::String saveState() override;
    void processMidi (juce::MidiBuffer& midi, int numSamples, const float* values, const HostInfo& info) override;
    void loadState (const juce::String& text) override;
    // Measured as the output kernel writes it, before afterOutput.
    const OutputLevels* outputLevels() const noexcept override { return &levels; }

    static double clean (double x) noexcept;

protected:
    virtual void start() {}
    virtual void reset() {}
    virtual int latencyFor() { return 0; }
    virtual void changed() {}
    virtual void run (double* left, double* right, int n) = 0;
    virtual void report (juce::DynamicObject&) {}
    virtual void figures (juce::DynamicObject&) {}
    virtual void afterOutput (float*, float*, int) {}
    virtual void message (const juce::String&, const juce::var&) {}
    virtual void otherMessage (const juce::var&) {}

    // Kept up to date by the frame for the hooks.
    double fs = 48000.0;
    std::array<float, maxSettings> p {};
    HostInfo host;
    std::array<double, maxBlock> dryL {}, dryR {};
    std::array<double, maxBlock> sideL {}, sideR {};
    bool hasSide = false;
    int lat = 0;
    double byp = 0.0;

    const int settingsCount, mixIndex, outIndex, bypassIndex;

private:
    struct Targets
    {
        double mix, gain, bypass;
    };

    Targets glideTargets() noexcept;
    void subBlock (float* left, float* right, int offset, int m);
    void measureLoad (unsigned long long ticks, int n);
    void frameFigures (juce::DynamicObject& record);

    Path wanted = Path::avx512, chosen = Path::baseline;
    frame::Kernels kernels = frame::baselineKernels();
    std::array<double, maxBlock> fractions {}; // (i + 1) / m for the glides inside a sub-block
    int fractionsFor = 0;

    // Results kept while what they are made of stays the same: the glide step for a sub-block
    // size, the gain for an OUTPUT value.
    int glideStepFor = 0;
    double glideStep = 0.0;
    float gainFor = 0.0f;
    double gainTarget = 1.0;

    bool ready = false, started = false;
    double mixValue = 1.0, gainValue = 1.0, gate = 1.0;
    int wait = 0;
    std::vector<float> ringL, ringR;
    int dpos = 0;
    std::array<double, maxBlock> inL {}, inR {};
    double subInPeak = 0.0, subOutPeak = 0.0;
    double writtenPeak = 0.0; // over the call, for levels
    OutputLevels levels;
    bool sideClear = false; // sideL and sideR hold zeros in full
    const float* sideLeftPtr = nullptr;
    const float* sideRightPtr = nullptr;
    // The load: clock ticks spent in process over seconds of audio, the ticks turned into seconds
    // against the system clock over the same stretch once the span reaches a second of audio.
    unsigned long long busyTicks = 0, ticksFrom = 0;
    double spanTime = 0.0, secondsFrom = 0.0;

    std::atomic<float> inPeak { 0.0f }, outPeak { 0.0f }, loadValue { 0.0f };
    std::atomic<int> reportedLatency { 0 }, liveCount { 0 };
    // Samples processed in all, written only by the audio thread (a plain store, where an add
    // shared with the report would lock the bus every call); the report takes the difference.
    std::atomic<unsigned int> spanTotal { 0 };
    unsigned int spanTaken = 0;
};
} // namespace qw::fx
