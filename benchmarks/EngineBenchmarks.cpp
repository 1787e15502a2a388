// The engine's cost per stereo frame: through the Lite wrapper, through the shell's whole
// processBlock, per reduction mode and per instruction-set path on the full engine, over a series
// of block sizes at 48 kHz and of sample rates at block 512; and the cost of one report.

#include "Values.h"

#include <QwShell/ShellProcessor.h>
#include <deess-lite/Plugin.h>
#include <deess-render/DemoVoice.h>
#include <deess/Engine.h>
#include <deess/Settings.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{
using deess::bench::fullValuesFor;
using deess::bench::liteDefaults;

constexpr int blocks[] = { 16, 64, 512, 4096 };            // at 48 kHz
constexpr double rates[] = { 44100.0, 96000.0, 192000.0 }; // at block 512

struct ModeName
{
    deess::Mode mode;
    const char* name;
};

constexpr ModeName modes[] = {
    { deess::Mode::wideband, "wideband" },
    { deess::Mode::splitBand, "split" },
    { deess::Mode::dynamicBell, "bell" },
};

/*  The built-in voice, played in a loop one host block at a time. Each block is copied into the
    buffer the engine works on in place, as a host hands over fresh input. */
class Feed
{
public:
    Feed (double fs, int blockSize) : voice (deess::render::makeDemoVoice (fs)), block (2, blockSize) {}

    juce::AudioBuffer<float>& next() noexcept
    {
        const int n = block.getNumSamples();
        if (position + n > voice.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, voice, ch, position, n);
        position += n;
        return block;
    }

private:
    juce::AudioBuffer<float> voice;
    juce::AudioBuffer<float> block;
    int position = 0;
};

/*  Times the loop itself, so that the figures come out in plain units: nanoseconds per stereo
    frame, and seconds of audio processed per second of work. */
class FrameClock
{
public:
    FrameClock() : start (std::chrono::steady_clock::now()) {}

    void finish (benchmark::State& state, double fs, int blockSize) const
    {
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const double frames = (double) state.iterations() * blockSize;
        if (frames <= 0.0 || seconds <= 0.0)
            return;
        state.counters["ns_per_frame"] = seconds * 1e9 / frames;
        state.counters["x_realtime"] = frames / fs / seconds;
    }

private:
    std::chrono::steady_clock::time_point start;
};

void runEngine (benchmark::State& state, qw::Engine& engine, const float* values, double fs, int blockSize)
{
    engine.prepare (fs, blockSize, 2);
    engine.refreshLatency (values);
    Feed feed (fs, blockSize);
    const qw::HostInfo host;

    const FrameClock clock;
    for (auto _ : state)
    {
        auto& buffer = feed.next();
        engine.process (buffer, values, host);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    clock.finish (state, fs, blockSize);
}

void lite (benchmark::State& state, double fs, int blockSize)
{
    auto engine = deess::lite::makeEngine();
    const auto values = liteDefaults();
    runEngine (state, *engine, values.data(), fs, blockSize);
}

void fullEngine (benchmark::State& state, deess::Mode mode, deess::Engine::Path path, double fs, int blockSize)
{
    deess::Engine engine;
    engine.usePath (path);
    const auto values = fullValuesFor (mode);
    runEngine (state, engine, values.data(), fs, blockSize);
    state.SetLabel (deess::Engine::nameOf (engine.path()));
}

void shell (benchmark::State& state, double fs, int blockSize)
{
    qw::ShellProcessor processor (deess::lite::definition());
    processor.setRateAndBufferSizeDetails (fs, blockSize);
    processor.prepareToPlay (fs, blockSize);
    Feed feed (fs, blockSize);
    juce::MidiBuffer midi;

    const FrameClock clock;
    for (auto _ : state)
    {
        auto& buffer = feed.next();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    clock.finish (state, fs, blockSize);
    processor.releaseResources();
}

// One report as the editor asks for it about thirty times a second, on a fresh record each time.
void report (benchmark::State& state, double fs)
{
    auto engine = deess::lite::makeEngine();
    const auto values = liteDefaults();
    constexpr int blockSize = 512;
    engine->prepare (fs, blockSize, 2);
    Feed feed (fs, blockSize);
    const qw::HostInfo host;
    for (int i = 0; i < (int) fs / blockSize; ++i)
        engine->process (feed.next(), values.data(), host);

    for (auto _ : state)
    {
        juce::DynamicObject::Ptr record (new juce::DynamicObject());
        engine->collectReport (*record);
        benchmark::DoNotOptimize (record.get());
    }
}

std::string rateName (double fs)
{
    return std::to_string ((int) fs);
}

void registerAll()
{
    using benchmark::RegisterBenchmark;
    constexpr auto widest = deess::Engine::Path::avx512;

    auto rows = [&] (double fs, int n)
    {
        const auto suffix = "/" + rateName (fs) + "/" + std::to_string (n);
        RegisterBenchmark (("lite" + suffix).c_str(), lite, fs, n);
        RegisterBenchmark (("shell" + suffix).c_str(), shell, fs, n);
        RegisterBenchmark (("engine_split" + suffix).c_str(), fullEngine, deess::Mode::splitBand, widest, fs, n);
    };
    for (const int n : blocks)
        rows (48000.0, n);
    for (const double fs : rates)
        rows (fs, 512);

    for (const auto& m : modes)
        if (m.mode != deess::Mode::splitBand)
            RegisterBenchmark ((std::string ("engine_") + m.name + "/48000/512").c_str(), fullEngine, m.mode, widest,
                               48000.0, 512);
    for (const auto path : deess::Engine::allPaths)
        if (deess::Engine::canRun (path))
            RegisterBenchmark ((std::string ("engine_split_") + deess::Engine::nameOf (path) + "/48000/512").c_str(),
                               fullEngine, deess::Mode::splitBand, path, 48000.0, 512);

    for (const double fs : { 48000.0, 96000.0 })
        RegisterBenchmark (("report/" + rateName (fs)).c_str(), report, fs)->Unit (benchmark::kMicrosecond);
}
} // namespace

int main (int argc, char** argv)
{
    // Hosts run plug-ins with denormals flushed; so does every measurement here.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);
    juce::ScopedJuceInitialiser_GUI juce;

    registerAll();
    benchmark::Initialize (&argc, argv);
    {
        deess::Engine probe;
        probe.prepare (48000.0, 512, 2);
        benchmark::AddCustomContext ("engine_path", deess::Engine::nameOf (probe.path()));
    }
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
