#include <QwShell/PageMessages.h>
#include <QwShell/ShellProcessor.h>
#include <support/PageEvents.h>
#include <support/Products.h>
#include <support/Signals.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

namespace
{
using qw::test::pageEvent;

constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;

// Four seconds each in the test command; VERDIGO_CONCURRENCY_SECONDS asks for a longer run.
std::chrono::seconds playTime()
{
    const auto* asked = std::getenv ("VERDIGO_CONCURRENCY_SECONDS");
    const auto seconds = asked != nullptr ? std::atoi (asked) : 0;
    return std::chrono::seconds (seconds > 0 ? seconds : 4);
}

// The editor's side without a web view: states are built and counted, never shown.
class QuietPage : public qw::PageMessages::Page
{
public:
    bool hasWebView() const override { return true; }
    void emitState (const juce::var& state) override
    {
        last = state;
        ++states;
    }
    double fitScale() const override { return 1.0; }
    double shownShare() const override { return 1.0; }
    void resizeEditor (int, int) override {}

    juce::var last;
    int states = 0;
};

// Gestures as the host hears them; they are only ever opened and closed on the message thread.
class GestureEar : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        auto& open = opened[index];
        if (++open > 1)
            ++doubleOpens;
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { --opened[index]; }

    std::map<int, int> opened;
    int doubleOpens = 0;
};

juce::var listenMessage (const juce::String& mode)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", "set");
    object->setProperty ("k", "listen");
    object->setProperty ("v", mode);
    return juce::var (object);
}

// The audio thread: host automation at the start of each block, as a host delivers it, then a
// block of random length cut from a looped sibilant voice; every output sample is checked.
struct AudioSide
{
    qw::ShellProcessor& processor;
    std::atomic<bool>& stop;
    long blocks = 0;
    long badSamples = 0;

    void operator()()
    {
        std::mt19937 rng (11);
        const auto voice = qw::test::sibilantVoice (sampleRate, 3.0).samples;
        std::vector<float> left (maxBlock), right (maxBlock);
        float* channels[] = { left.data(), right.data() };
        const auto& parameters = processor.getParameters();
        juce::MidiBuffer midi;
        size_t cursor = 0;

        while (! stop.load())
        {
            auto* parameter = parameters[(int) (rng() % (unsigned) parameters.size())];
            const auto position = std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
            parameter->setValue (position);
            parameter->sendValueChangedMessageToListeners (position);

            const int n = 1 + (int) (rng() % maxBlock);
            for (int i = 0; i < n; ++i, cursor = (cursor + 1) % voice.size())
                left[(size_t) i] = right[(size_t) i] = voice[cursor];

            juce::AudioBuffer<float> block (channels, 2, n);
            processor.processBlock (block, midi);

            for (auto* channel : channels)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (channel[i]) || std::abs (channel[i]) > 1.0e9f)
                        ++badSamples;
            ++blocks;
        }
    }
};

// The product as it ships, and the full de-esser with every row in the same shell: its look-ahead
// moves the latency while audio plays.
enum class Product
{
    lite,
    full
};

const char* nameOf (Product product)
{
    return product == Product::lite ? "lite" : "full";
}

void PrintTo (Product product, std::ostream* out)
{
    *out << nameOf (product);
}

qw::PluginDefinition definitionOf (Product product)
{
    return product == Product::full ? qw::test::fullProduct() : qw::test::liteProduct();
}

std::vector<float> loadedValues (Product product, const juce::MemoryBlock& state)
{
    qw::ShellProcessor fresh (definitionOf (product));
    fresh.setStateInformation (state.getData(), (int) state.getSize());
    return fresh.getCurrentValues();
}

// While audio plays with automation, the message thread does all it ever does beside it: page
// messages of every kind, state records (reports, peaks), the timer's turn, and the host saving
// and loading states. Under ThreadSanitizer any unsynchronised sharing fails the run.
class Concurrency : public testing::TestWithParam<Product>
{
};

TEST_P (Concurrency, MessageThreadWorkBesidePlayingAudio)
{
    qw::ShellProcessor processor (definitionOf (GetParam()));
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
    processor.prepareToPlay (sampleRate, maxBlock);

    const auto& rows = processor.getDefinition().settings;
    GestureEar ear;
    processor.addListener (&ear);
    QuietPage page;
    qw::PageMessages messages (processor, page);
    messages.handlePageEvent (pageEvent ("ready", true));

    std::atomic<bool> stop { false };
    AudioSide audio { processor, stop };
    std::thread audioThread (std::ref (audio));

    std::mt19937 rng (5);
    auto pick = [&rng] (int count) { return (int) (rng() % (unsigned) count); };
    const juce::StringArray listenModes { "off", "cut", "band" };
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    long turns = 0, outOfRange = 0;

    for (const auto end = std::chrono::steady_clock::now() + playTime(); std::chrono::steady_clock::now() < end;
         ++turns)
    {
        const auto& row = rows[(size_t) pick ((int) rows.size())];
        switch (pick (8))
        {
            case 0:
                messages.handlePageEvent (
                    pageEvent ("set", (double) row.min + (row.max - row.min) * (pick (1400) - 200) / 1000.0, row.id));
                break;
            case 1:
                messages.handlePageEvent (pageEvent ("grab", pick (2) == 0, row.id));
                break;
            case 2:
                messages.handlePageEvent (pageEvent ("msg", listenMessage (listenModes[pick (3)])));
                break;
            case 3:
                messages.handlePageEvent (pageEvent ("ui", "{\"turn\":" + juce::String (turns) + "}"));
                break;
            case 4:
                messages.tick();
                messages.sendState (pick (2) == 0);
                break;
            case 5:
                processor.timerCallback();
                break;
            case 6:
                processor.takePeak();
                processor.getRms();
                break;
            default:
                if (pick (2) == 0)
                    processor.getStateInformation (saved);
                else
                    processor.setStateInformation (saved.getData(), (int) saved.getSize());
                break;
        }

        const auto values = processor.getCurrentValues();
        for (size_t i = 0; i < rows.size(); ++i)
            if (! (values[i] >= rows[i].min && values[i] <= rows[i].max))
                ++outOfRange;
    }

    stop.store (true);
    audioThread.join();
    messages.endGestures();
    processor.removeListener (&ear);

    // Both sides really ran side by side, many times over.
    EXPECT_GT (audio.blocks, 1000);
    EXPECT_GT (turns, 1000);
    EXPECT_GT (page.states, 0);
    EXPECT_EQ (audio.badSamples, 0);
    EXPECT_EQ (outOfRange, 0);
    EXPECT_EQ (ear.doubleOpens, 0);
    for (const auto& [index, open] : ear.opened)
        EXPECT_EQ (open, 0) << "parameter " << index;

    // Once audio has stopped, what the host saves loads back as it was.
    juce::MemoryBlock last;
    processor.getStateInformation (last);
    const auto values = processor.getCurrentValues();
    const auto loaded = loadedValues (GetParam(), last);
    ASSERT_EQ (loaded.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_FLOAT_EQ (loaded[i], values[i]) << rows[i].id;
}

INSTANTIATE_TEST_SUITE_P (Products, Concurrency, testing::Values (Product::lite, Product::full),
                          [] (const testing::TestParamInfo<Product>& row) { return nameOf (row.param); });
} // namespace
