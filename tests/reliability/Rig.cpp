/*
 * Drives a de-esser from a test through one interface with two implementations: the plugin
 * processor, or the bare engine with a vector of values beside it. A test makes a subject,
 * prepares it and builds a BlockRunner on it, which copies a looped voice into its own storage,
 * has the subject process that storage in place and then scans the result. Settings are addressed
 * by their position in the subject's own list, so an index from one subject need not fit the
 * other. The runner holds a reference, so the subject must outlive it.
 */
#include "Rig.h"

#include <QwShell/ShellProcessor.h>
#include <deess/Engine.h>
#include <deess/Settings.h>
#include <support/Products.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

namespace qw::test
{
namespace
{
class ShellSubject final : public AudioSubject
{
public:
    const Settings& rows() const override { return processor.getDefinition().settings; }

    void prepare (double sampleRate, int maxBlock) override
    {
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    void set (int row, float value) override
    {
        // The host side takes values from 0 to 1, so the plain value is converted first. The row
        // must be a valid index whose id names a parameter.
        auto* parameter = processor.getParameterState().getParameter (rows()[(size_t) row].id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    void process (juce::AudioBuffer<float>& block) override { processor.processBlock (block, midi); }

    int idle() override
    {
        // Called directly, so no message loop has to run and the test decides when the turn comes.
        processor.timerCallback();
        return processor.getLatencySamples();
    }

private:
    ShellProcessor processor { liteProduct() };
    juce::MidiBuffer midi;
};

class EngineSubject final : public AudioSubject
{
public:
    const Settings& rows() const override { return deess::settings(); }

    void prepare (double sampleRate, int maxBlock) override
    {
        engine.prepare (sampleRate, maxBlock, 2);
        engine.refreshLatency (values.data());
    }

    // Stored only; the engine gets the whole vector with the next process or idle call.
    void set (int row, float value) override { values[(size_t) row] = value; }

    void process (juce::AudioBuffer<float>& block) override { engine.process (block, values.data(), host); }

    int idle() override
    {
        engine.idle (values.data());
        return engine.latency();
    }

private:
    deess::Engine engine;
    std::vector<float> values = defaults();
    HostInfo host;

    static std::vector<float> defaults()
    {
        std::vector<float> v;
        for (const auto& row : deess::settings())
            v.push_back (row.def);
        return v;
    }
};
} // namespace

int AudioSubject::rowOf (const juce::String& id) const
{
    const auto& list = rows();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return static_cast<int> (i);
    return -1;
}

std::unique_ptr<AudioSubject> makeSubject (Subject kind)
{
    if (kind == Subject::liteShell)
        return std::make_unique<ShellSubject>();
    return std::make_unique<EngineSubject>();
}

const char* nameOf (Subject kind)
{
    return kind == Subject::liteShell ? "LiteShell" : "FullEngine";
}

float randomValue (const Setting& row, std::mt19937& rng)
{
    // Both ends can be drawn, hence the minus one: three options give 0, 1 or 2.
    if (row.kind == Setting::Choice)
        return static_cast<float> (std::uniform_int_distribution<int> (0, row.options.size() - 1) (rng));
    if (row.kind == Setting::Toggle)
        return static_cast<float> (std::uniform_int_distribution<int> (0, 1) (rng));
    return std::uniform_real_distribution<float> (row.min, row.max) (rng);
}

int lookAheadSamples (double milliseconds, double sampleRate)
{
    // Rounds to the nearest: 1.7 ms at 44100 Hz is 74.97 samples and gives 75, where truncation
    // would give 74.
    return static_cast<int> (std::lround (milliseconds * sampleRate / 1000.0));
}

long residentBytes()
{
    long pages = 0, resident = 0;
    // The counts are in pages, and the first is read just to reach the second. If reading fails,
    // the result is 0.
    std::ifstream ("/proc/self/statm") >> pages >> resident;
    return resident * sysconf (_SC_PAGESIZE);
}

BlockRunner::BlockRunner (AudioSubject& subject, double sampleRate, int capacity, std::uint64_t seed)
    : target (subject)
    , storage (2, capacity)
    , source (sibilantVoice (sampleRate, 3.0, seed).samples)
{
}

void BlockRunner::run (int n, bool watched)
{
    // Grows outside the measured call, so this allocation is not charged to the subject.
    if (n > storage.getNumSamples())
        storage.setSize (2, n);

    auto* left = storage.getWritePointer (0);
    auto* right = storage.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        // The right channel runs a little behind, so the two sides differ.
        left[i] = inputGain * source[cursor];
        // Reads 37 places further on in the loop than the left channel.
        right[i] = inputGain * source[(cursor + 37) % source.size()];
        // The cursor carries over between calls, so the voice runs on across block borders.
        cursor = (cursor + 1) % source.size();
    }

    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), 2, n);
    if (watched)
        watch.measure ([this, &block] { target.process (block); });
    else
        target.process (block);

    for (int c = 0; c < 2; ++c)
    {
        const auto* out = storage.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            const auto x = out[i];
            if (! std::isfinite (x) || std::abs (x) > 1.0e9f)
            {
                // Bad samples stay out of the energy, which a single NaN would otherwise spoil.
                if (bad++ == 0)
                    firstBad = x;
            }
            else
            {
                energy += static_cast<double> (x) * x;
            }
        }
    }
}
} // namespace qw::test
