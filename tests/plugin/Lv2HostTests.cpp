#include "Artefacts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>

/*  The LV2 bundle in the framework's LV2 hosting, which reads it through lilv and offers what its
    client asks for (bounded block lengths and the options that give them). */
namespace
{
using namespace qw::test;

class Lv2Host : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The hosting also reads the user's ~/.lv2, where an installed copy would answer to the
        // same URI; the test's own home has none.
        home = std::make_unique<ScratchFolder>();
        const auto* ownHome = std::getenv ("HOME");
        savedHome = ownHome != nullptr ? ownHome : "";
        setenv ("HOME", home->get().getFullPathName().toRawUTF8(), 1);

        format = std::make_unique<juce::LV2PluginFormat>();
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, lv2Bundle().getFullPathName());
        foundCount = found.size();
        if (! found.isEmpty())
            description = std::make_unique<juce::PluginDescription> (*found.getFirst());
    }

    static void TearDownTestSuite()
    {
        description.reset();
        format.reset();
        setenv ("HOME", savedHome.toRawUTF8(), 1);
        home.reset();
    }

    void SetUp() override { ASSERT_EQ (foundCount, 1) << "the scan of " << lv2Bundle().getFullPathName(); }

    static std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate, int blockSize)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (*description, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static inline std::unique_ptr<ScratchFolder> home;
    static inline juce::String savedHome;
    static inline std::unique_ptr<juce::LV2PluginFormat> format;
    static inline int foundCount = 0;
    static inline std::unique_ptr<juce::PluginDescription> description;
};

TEST_F (Lv2Host, FindsThePluginByItsUri)
{
    EXPECT_EQ (description->name, "Verdigo Deess Lite");
    EXPECT_EQ (description->manufacturerName, "Quarrow");
    EXPECT_EQ (description->pluginFormatName, "LV2");
    EXPECT_EQ (description->fileOrIdentifier, lv2Uri());
    EXPECT_FALSE (description->isInstrument);
    EXPECT_EQ (description->numInputChannels, 2);
    EXPECT_EQ (description->numOutputChannels, 2);
}

// The hosting makes a parameter of each control port and writes their texts itself; the
// plug-in's enabled port becomes the host's bypass, in place of the Bypass setting.
TEST_F (Lv2Host, SeesTheThreeSettingsAtTheirDefaultsAndTheEnabledPortAsItsBypass)
{
    const auto instance = create (44100.0, 512);
    ASSERT_NE (instance, nullptr);

    juce::StringArray shown;
    for (auto* p : instance->getParameters())
        shown.add (p->getName (100) + "=" + p->getCurrentValueAsText());
    shown.sort (false);
    EXPECT_EQ (shown.joinIntoString (" "), "Bypass=Off Frequency=6500 Range=8 Threshold=-14");

    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
}

TEST_F (Lv2Host, ReportsTheLookAheadOnItsLatencyPort)
{
    const auto instance = create (44100.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 512);

    // The port carries the latency once the plug-in has run.
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    juce::MidiBuffer midi;
    instance->processBlock (silence, midi);
    EXPECT_EQ (instance->getLatencySamples(), 88);
    instance->releaseResources();
}

TEST_F (Lv2Host, PlaysASibilantVoiceAsTheEngineDoesDirectly)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto input = sibilantStereo (rate, 2.0);

    const auto instance = create (rate, block);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (rate, block);

    juce::AudioBuffer<float> hosted (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < hosted.getNumSamples(); start += block)
    {
        const auto n = juce::jmin (block, hosted.getNumSamples() - start);
        juce::AudioBuffer<float> view (hosted.getArrayOfWritePointers(), 2, start, n);
        instance->processBlock (view, midi);
        midi.clear();
    }
    instance->releaseResources();

    ScratchFolder scratch;
    ASSERT_TRUE (writeWav (scratch.file ("in.wav"), input, rate));
    juce::String log;
    ASSERT_TRUE (renderWithEngine (scratch.file ("in.wav"), scratch.file ("engine.wav"), block, log)) << log;
    juce::AudioBuffer<float> direct;
    double directRate = 0.0;
    ASSERT_TRUE (readWav (scratch.file ("engine.wav"), direct, directRate));

    EXPECT_LE (largestDifference (hosted, direct), 1.0e-6f);
    EXPECT_GT (largestDifference (hosted, input), 0.01f);
}
} // namespace
