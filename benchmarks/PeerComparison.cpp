// Ours beside the LV2 de-essers a Linux user can install, in one run, on one signal, for each
// block size asked: through the shell as hosts run it, as the LV2 plug-in through the same lilv
// host as the peers, and the engine alone. Each pass times every contender once at every block
// size, in an order that turns from pass to pass, so that whatever else the machine does falls
// on all of them alike. With several block sizes, a fit of the cost against the block size
// splits it into a fixed cost per call and a cost per frame.
//
//     deess-peers [--block N]... [--passes N] SIGNAL

#include "Lv2Host.h"
#include "Values.h"

#include <QwFx/Biquad.h>
#include <QwShell/ShellProcessor.h>
#include <deess-lite/Plugin.h>
#include <deess-render/AudioFiles.h>
#include <deess/Engine.h>
#include <deess/Settings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace deess::bench
{
namespace
{
using Clock = std::chrono::steady_clock;

class Contender
{
public:
    virtual ~Contender() = default;

    virtual float* input (int channel) = 0;
    virtual void run (int n) = 0;
    virtual const float* output (int channel) const = 0;
    virtual int latency() const = 0;

    std::string name;
    bool ours = false;
    std::string path; // ours as the LV2 plug-in: the engine path it runs

    std::vector<double> nsPerFrame;
    double highChange = 0.0, lowChange = 0.0;
};

class OurEngine final : public Contender
{
public:
    OurEngine (std::unique_ptr<qw::Engine> e, std::vector<float> v, double fs, int block)
        : engine (std::move (e))
        , values (std::move (v))
        , buffer (2, block)
    {
        engine->prepare (fs, block, 2);
        engine->refreshLatency (values.data());
        buffer.clear();
    }

    float* input (int channel) override { return buffer.getWritePointer (channel); }
    void run (int) override { engine->process (buffer, values.data(), host); }
    const float* output (int channel) const override { return buffer.getReadPointer (channel); }
    int latency() const override { return engine->latency(); }

private:
    std::unique_ptr<qw::Engine> engine;
    std::vector<float> values;
    juce::AudioBuffer<float> buffer;
    const qw::HostInfo host;
};

// The whole plug-in as a host runs it: the shell's processBlock around the Lite engine.
class OurShell final : public Contender
{
public:
    OurShell (double fs, int block) : processor (deess::lite::definition()), buffer (2, block)
    {
        processor.setRateAndBufferSizeDetails (fs, block);
        processor.prepareToPlay (fs, block);
        buffer.clear();
    }

    float* input (int channel) override { return buffer.getWritePointer (channel); }
    void run (int) override { processor.processBlock (buffer, midi); }
    const float* output (int channel) const override { return buffer.getReadPointer (channel); }
    int latency() const override { return processor.getLatencySamples(); }

private:
    qw::ShellProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

class Peer final : public Contender
{
public:
    explicit Peer (std::unique_ptr<Lv2Plugin> p) : plugin (std::move (p)) {}

    float* input (int channel) override { return plugin->input (channel); }
    void run (int n) override { plugin->run (n); }
    const float* output (int channel) const override { return plugin->output (channel); }
    int latency() const override { return plugin->latency(); }

private:
    std::unique_ptr<Lv2Plugin> plugin;
};

struct Setup
{
    const char* label;
    const char* uri;
    std::vector<std::pair<const char*, float>> controls;
};

/*  Each set to de-ess: detector above about 5 kHz, threshold -30 dB, ratio 4. Calf's Deesser
    splits (and high-passes its detector) at f1_freq, with its peak bell flat; the Sidechain
    Compressor's modes 1 and 2 are its wide and split de-essers, high-passed at f2_freq with the
    wide mode's bell flat; LSP's attack threshold "al" is a gain, "shpm" 2 a 24 dB/oct high-pass. */
std::vector<Setup> peerSetups()
{
    constexpr float minus30dB = 0.0316228f;
    const char* calfDeesser = "http://calf.sourceforge.net/plugins/Deesser";
    const char* calfSidechain = "http://calf.sourceforge.net/plugins/SidechainCompressor";
    const char* lspCompressor = "http://lsp-plug.in/plugins/lv2/compressor_stereo";

    const std::vector<std::pair<const char*, float>> deesser {
        { "threshold", minus30dB }, { "ratio", 4.0f },    { "f1_freq", 5000.0f },
        { "f2_freq", 7000.0f },     { "f2_level", 1.0f },
    };
    const std::vector<std::pair<const char*, float>> sidechain {
        { "threshold", minus30dB }, { "ratio", 4.0f },      { "attack", 1.0f },   { "release", 60.0f },
        { "f2_freq", 5000.0f },     { "f1_freq", 7000.0f }, { "f1_level", 1.0f },
    };

    auto with = [] (std::vector<std::pair<const char*, float>> list, const char* symbol, float value)
    {
        list.emplace_back (symbol, value);
        return list;
    };

    return {
        { "Calf Deesser, wide", calfDeesser, with (deesser, "mode", 0.0f) },
        { "Calf Deesser, split", calfDeesser, with (deesser, "mode", 1.0f) },
        { "Calf Sidechain Compressor, de-ess wide", calfSidechain, with (sidechain, "sc_mode", 1.0f) },
        { "Calf Sidechain Compressor, de-ess split", calfSidechain, with (sidechain, "sc_mode", 2.0f) },
        { "LSP Compressor, side-chain high-pass",
          lspCompressor,
          { { "al", minus30dB },
            { "cr", 4.0f },
            { "at", 1.0f },
            { "rt", 60.0f },
            { "shpm", 2.0f },
            { "shpf", 5000.0f },
            { "sla", 0.0f } } },
    };
}

// Energy of one channel after a fourth-order filter, skipping the first tenth of a second.
double bandEnergy (const std::vector<float>& x, qw::fx::FilterType type, double f, double fs)
{
    const auto section = qw::fx::biquad (type, f, 0.7071067811865476, fs);
    double energy = 0.0;
    std::array<double, 4> s1 {}, s2 {};
    const auto skip = (size_t) (0.1 * fs);
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = x[i];
        for (auto* s : { &s1, &s2 })
        {
            auto& m = *s;
            const double y =
                section[0] * v + section[1] * m[0] + section[2] * m[1] - section[3] * m[2] - section[4] * m[3];
            m[1] = m[0];
            m[0] = v;
            m[3] = m[2];
            m[2] = y;
            v = y;
        }
        if (i >= skip)
            energy += v * v;
    }
    return energy;
}

double changeDb (double after, double before)
{
    return 10.0 * std::log10 ((after + 1e-30) / (before + 1e-30));
}

double passSeconds (Contender& c, const juce::AudioBuffer<float>& signal, int block)
{
    const int blocks = signal.getNumSamples() / block;
    const auto start = Clock::now();
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (c.input (ch), signal.getReadPointer (ch, b * block), sizeof (float) * (size_t) block);
        c.run (block);
    }
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// One untimed pass that keeps the output, to show what each contender took out.
void measureEffect (Contender& c, const juce::AudioBuffer<float>& signal, int block, double fs)
{
    const int blocks = signal.getNumSamples() / block;
    std::vector<float> in, out;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (c.input (ch), signal.getReadPointer (ch, b * block), sizeof (float) * (size_t) block);
        c.run (block);
        const auto* left = c.output (0);
        const auto* right = c.output (1);
        for (int i = 0; i < block; ++i)
        {
            in.push_back (0.5f * (signal.getSample (0, b * block + i) + signal.getSample (1, b * block + i)));
            out.push_back (0.5f * (left[i] + right[i]));
        }
    }
    using qw::fx::FilterType;
    c.highChange = changeDb (bandEnergy (out, FilterType::highPass, 5000.0, fs),
                             bandEnergy (in, FilterType::highPass, 5000.0, fs));
    c.lowChange =
        changeDb (bandEnergy (out, FilterType::lowPass, 2000.0, fs), bandEnergy (in, FilterType::lowPass, 2000.0, fs));
}

double minimum (std::vector<double> v)
{
    return *std::min_element (v.begin(), v.end());
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int usage (const char* message)
{
    std::fprintf (stderr, "deess-peers: %s\nusage: deess-peers [--block N]... [--passes N] SIGNAL\n", message);
    return 2;
}

constexpr const char* ourLv2 = "urn:quarrow:verdigo-deess-lite";
constexpr const char* lv2Label = "Verdigo Deess Lite, LV2 through lilv";

struct Row
{
    std::string name;
    bool ours;
    std::vector<double> medians, minimums;   // one per block size
    std::vector<std::vector<double>> passes; // per block size, ns per frame of each pass
};

struct Lv2Path
{
    std::string label;
    const char* name;
    bool capped; // QW_ENGINE_PATH names it
};

// Names the path in QW_ENGINE_PATH (none: leaves it be) while it lives, then restores what was there.
class CappedPath
{
public:
    explicit CappedPath (const char* name) : capping (name != nullptr)
    {
        if (! capping)
            return;
        if (const char* was = std::getenv (variable))
            before = was;
        setenv (variable, name, 1);
    }

    ~CappedPath()
    {
        if (! capping)
            return;
        if (before.empty())
            unsetenv (variable);
        else
            setenv (variable, before.c_str(), 1);
    }

    CappedPath (const CappedPath&) = delete;
    CappedPath& operator= (const CappedPath&) = delete;

private:
    static constexpr const char* variable = "QW_ENGINE_PATH";
    bool capping;
    std::string before;
};

// Our LV2 plug-in on the widest path this processor runs, then capped to each narrower one.
std::vector<Lv2Path> lv2Paths()
{
    using Path = deess::Engine::Path;
    Path widest = Path::baseline;
    for (const auto path : deess::Engine::allPaths)
        if (deess::Engine::canRun (path))
            widest = path;
    std::vector<Lv2Path> paths { { lv2Label, deess::Engine::nameOf (widest), false } };
    for (const auto path : deess::Engine::allPaths)
        if (path < widest)
            paths.push_back ({ std::string ("  LV2 capped to ") + deess::Engine::nameOf (path),
                               deess::Engine::nameOf (path), true });
    return paths;
}

// The contenders for one block size, ours first: the shell is what the ratios are of.
std::vector<std::unique_ptr<Contender>> contendersFor (Lv2World& world, double fs, int block, std::string& error)
{
    std::vector<std::unique_ptr<Contender>> contenders;
    auto add = [&] (std::unique_ptr<Contender> c, const char* label, bool ours)
    {
        c->name = label;
        c->ours = ours;
        contenders.push_back (std::move (c));
    };
    auto addOurs = [&] (const char* label, std::unique_ptr<qw::Engine> engine, std::vector<float> values)
    { add (std::make_unique<OurEngine> (std::move (engine), std::move (values), fs, block), label, true); };

    add (std::make_unique<OurShell> (fs, block), "Verdigo Deess Lite, through the shell", true);
    // The LV2 on the widest path, then capped to each narrower one the processor runs: the cap
    // is read when the engine is prepared, which the plug-in does as it is activated.
    for (const auto& lv2 : lv2Paths())
    {
        std::string why;
        std::unique_ptr<Lv2Plugin> plugin;
        {
            const CappedPath cap (lv2.capped ? lv2.name : nullptr);
            plugin = Lv2Plugin::load (world, ourLv2, fs, block, why);
            if (plugin != nullptr)
                plugin->activate();
        }
        if (plugin == nullptr)
        {
            std::printf ("(our LV2 plug-in is not loaded: %s)\n", why.c_str());
            break;
        }
        add (std::make_unique<Peer> (std::move (plugin)), lv2.label.c_str(), true);
        contenders.back()->path = lv2.name;
    }
    addOurs ("  engine through the Lite wrapper", deess::lite::makeEngine(), liteDefaults());
    addOurs ("  full engine, wideband", std::make_unique<deess::Engine>(), fullValuesFor (deess::Mode::wideband));
    addOurs ("  full engine, dynamic bell", std::make_unique<deess::Engine>(),
             fullValuesFor (deess::Mode::dynamicBell));

    for (const auto& setup : peerSetups())
    {
        auto plugin = Lv2Plugin::load (world, setup.uri, fs, block, error);
        if (plugin == nullptr)
            return {};
        for (const auto& [symbol, value] : setup.controls)
            if (! plugin->set (symbol, value))
            {
                error = plugin->name() + " has no control " + symbol;
                return {};
            }
        plugin->activate();
        add (std::make_unique<Peer> (std::move (plugin)), setup.label, false);
    }
    return contenders;
}

void printRatios (const char* what, const Contender& ours, const Contender& cheapest)
{
    std::printf ("  %-42s %.2f at the minimum, %.2f at the median\n", what,
                 minimum (ours.nsPerFrame) / minimum (cheapest.nsPerFrame),
                 median (ours.nsPerFrame) / median (cheapest.nsPerFrame));
}

// Least squares of ns per frame against 1 / block: the constant over the block is the cost of a
// call, the rest the cost of a frame. Of the medians, of the minimums, and of each pass on its
// own (a pass times every block size within a fraction of a second, so a slow spell of the
// machine falls on all of them alike), the median of those fits.
void printFit (const std::vector<Row>& rows, const std::vector<int>& blocks)
{
    std::printf ("Fit over blocks");
    for (const int b : blocks)
        std::printf (" %d", b);
    std::printf (": ns per frame = per frame + per call / block\n");
    std::printf ("%-42s %21s %21s %21s\n", "", "of the medians", "of the minimums", "of each pass, median");
    std::printf ("%-42s %10s %10s %10s %10s %10s %10s\n", "", "per call", "per frame", "per call", "per frame",
                 "per call", "per frame");
    const double count = (double) blocks.size();
    auto fit = [&] (const std::vector<double>& ys)
    {
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        for (size_t k = 0; k < blocks.size(); ++k)
        {
            const double x = 1.0 / blocks[k], y = ys[k];
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        const double perCall = (count * sxy - sx * sy) / (count * sxx - sx * sx);
        return std::pair { perCall, (sy - perCall * sx) / count };
    };
    for (const auto& row : rows)
    {
        const auto [callMid, frameMid] = fit (row.medians);
        const auto [callMin, frameMin] = fit (row.minimums);
        std::vector<double> calls, perFrame, ys (blocks.size());
        for (size_t p = 0; p < row.passes.front().size(); ++p)
        {
            for (size_t k = 0; k < blocks.size(); ++k)
                ys[k] = row.passes[k][p];
            const auto [call, frame] = fit (ys);
            calls.push_back (call);
            perFrame.push_back (frame);
        }
        std::printf ("%-42s %10.1f %10.2f %10.1f %10.2f %10.1f %10.2f\n", row.name.c_str(), callMid, frameMid, callMin,
                     frameMin, median (calls), median (perFrame));
    }
}

int run (int argc, char** argv)
{
    std::vector<int> blocks;
    int passes = 21;
    std::string path;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--block" && i + 1 < argc)
            blocks.push_back (std::atoi (argv[++i]));
        else if (arg == "--passes" && i + 1 < argc)
            passes = std::atoi (argv[++i]);
        else if (path.empty() && ! arg.empty() && arg[0] != '-')
            path = arg;
        else
            return usage (("unexpected argument " + arg).c_str());
    }
    if (blocks.empty())
        blocks.push_back (512);
    if (path.empty())
        return usage ("no signal given");
    for (const int block : blocks)
        if (block < 1 || block > 8192)
            return usage ("--block takes 1 to 8192 samples");
    if (passes < 1)
        return usage ("--passes takes at least 1");

    juce::String error;
    auto source = deess::render::FileSource::open (juce::File::getCurrentWorkingDirectory().getChildFile (path), error);
    if (source == nullptr)
        return usage (error.toRawUTF8());
    const double fs = source->sampleRate();
    juce::AudioBuffer<float> signal (2, (int) source->length());
    source->read (signal, signal.getNumSamples());
    if (source->channels() == 1)
        signal.copyFrom (1, 0, signal, 0, 0, signal.getNumSamples());

    {
        deess::Engine probe;
        probe.prepare (fs, 512, 2);
        std::printf ("Engine path: %s\n", deess::Engine::nameOf (probe.path()));
    }

    // The world outlives the instances made from it.
    Lv2World world;
    std::vector<Row> rows;
    std::vector<std::vector<std::unique_ptr<Contender>>> sets; // one per block size
    for (const int block : blocks)
    {
        if (signal.getNumSamples() / block == 0)
            return usage ("the signal is shorter than one block");

        std::string why;
        auto contenders = contendersFor (world, fs, block, why);
        if (contenders.empty())
            return usage (why.c_str());

        for (auto& c : contenders)
            measureEffect (*c, signal, block, fs);
        sets.push_back (std::move (contenders));
    }

    // Each pass times every block size in turn, and within one the contenders in an order that
    // turns from pass to pass.
    for (int p = 0; p < passes; ++p)
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            const int block = blocks[b];
            const int frames = signal.getNumSamples() / block * block;
            auto& contenders = sets[b];
            for (size_t k = 0; k < contenders.size(); ++k)
            {
                auto& c = *contenders[(k + (size_t) p) % contenders.size()];
                c.nsPerFrame.push_back (passSeconds (c, signal, block) * 1e9 / frames);
            }
        }

    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const int block = blocks[b];
        const int frames = signal.getNumSamples() / block * block;
        const auto& contenders = sets[b];
        const auto count = contenders.size();
        const auto& reference = *contenders.front();
        const double ourMin = minimum (reference.nsPerFrame), ourMedian = median (reference.nsPerFrame);

        std::printf ("\nPeer comparison: %s, %.0f Hz stereo, %.1f s, block %d, %d passes, denormals flushed\n",
                     path.c_str(), fs, frames / fs, block, passes);
        std::printf ("%-42s %21s %15s %17s %8s\n", "", "ns per stereo frame", "shell / this", "change, dB", "latency");
        std::printf ("%-42s %10s %10s %7s %7s %8s %8s %8s\n", "", "min", "median", "min", "median", ">5 kHz", "<2 kHz",
                     "samples");
        const Contender* cheapest = nullptr;
        std::vector<const Contender*> lv2;
        for (size_t k = 0; k < count; ++k)
        {
            const auto& c = contenders[k];
            const double lo = minimum (c->nsPerFrame), mid = median (c->nsPerFrame);
            if (! c->ours && (cheapest == nullptr || lo < minimum (cheapest->nsPerFrame)))
                cheapest = c.get();
            if (! c->path.empty())
                lv2.push_back (c.get());
            std::printf ("%-42s %10.1f %10.1f %7.2f %7.2f %8.1f %8.1f %8d\n", c->name.c_str(), lo, mid, ourMin / lo,
                         ourMedian / mid, c->highChange, c->lowChange, c->latency());
            if (rows.size() < count)
                rows.push_back ({ c->name, c->ours, {}, {}, {} });
            rows[k].medians.push_back (mid);
            rows[k].minimums.push_back (lo);
            rows[k].passes.push_back (c->nsPerFrame);
        }
        if (cheapest != nullptr)
        {
            std::printf ("Cheapest peer at block %d: %s. Ours / cheapest:\n", block, cheapest->name.c_str());
            printRatios ("through the shell", reference, *cheapest);
            for (const auto* plugin : lv2)
                printRatios (("the LV2 plug-in through lilv, " + plugin->path).c_str(), *plugin, *cheapest);
        }
    }
    std::printf ("Change: the energy above 5 kHz and below 2 kHz, output against input (what was taken).\n");

    if (blocks.size() > 1)
    {
        std::printf ("\n");
        printFit (rows, blocks);
    }
    return 0;
}
} // namespace
} // namespace deess::bench

int main (int argc, char** argv)
{
    // As hosts do: the plug-ins and our engine all run with denormals flushed.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);
    juce::ScopedJuceInitialiser_GUI juce;
    return deess::bench::run (argc, argv);
}
