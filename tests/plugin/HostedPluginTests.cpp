#include "HostedPlugin.h"

#include <gtest/gtest.h>

/*  What a host sees of the plug-in in every format it ships in: the VST3 and the LV2 bundle, each
    in the framework's own hosting for that format, scanned, instantiated, prepared and played. */
namespace
{
using namespace qw::test;

const char* formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

TEST_P (HostedPlugin, ScanFindsOneEffectByQuarrow)
{
    const auto& description = host().description();
    EXPECT_EQ (description.name, "Verdigo Deess Lite");
    EXPECT_EQ (description.manufacturerName, "Quarrow");
    EXPECT_EQ (description.pluginFormatName, formatName (GetParam()));
    EXPECT_FALSE (description.isInstrument);
}

TEST_P (HostedPlugin, NamesItsBypassParameterForTheHost)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
}

// The 2 ms look-ahead, rounded to the nearest sample, once the plug-in has run at each rate.
TEST_P (HostedPlugin, ReportsTheLookAheadAtEveryRate)
{
    const std::pair<double, int> rates[] { { 44100.0, 88 }, { 48000.0, 96 }, { 96000.0, 192 }, { 22050.0, 44 } };
    for (const auto& [rate, samples] : rates)
    {
        const auto instance = create (rate, 512);
        ASSERT_NE (instance, nullptr);
        instance->prepareToPlay (rate, 512);
        juce::AudioBuffer<float> silence (2, 512);
        silence.clear();
        juce::MidiBuffer midi;
        instance->processBlock (silence, midi);
        EXPECT_EQ (instance->getLatencySamples(), samples) << rate << " Hz";
        instance->releaseResources();
    }
}

TEST_P (HostedPlugin, PlaysASibilantVoiceAsTheEngineDoesDirectly)
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    constexpr int latency = 88;
    const auto input = testVoice (rate, 2.0);

    const auto instance = create (rate, block);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (rate, block);
    const auto hosted = play (*instance, input, block);
    instance->releaseResources();

    ScratchFolder scratch;
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), input, rate));
    juce::String log;
    ASSERT_TRUE (renderWithEngine (scratch.file ("in.wav"), scratch.file ("engine.wav"), block, log)) << log;
    const auto engine = readAudio (scratch.file ("engine.wav"));
    ASSERT_EQ (engine.rate, rate);
    EXPECT_LE (largestDifference (hosted, engine.samples), 1.0e-6f);

    // Not a pass-through: the sibilant bursts come out turned down against the delayed input.
    juce::AudioBuffer<float> delayed (2, input.getNumSamples());
    delayed.clear();
    for (int c = 0; c < 2; ++c)
        delayed.copyFrom (c, latency, input, c, 0, input.getNumSamples() - latency);
    EXPECT_GT (largestDifference (hosted, delayed), 0.01f);
    EXPECT_GT (hosted.getMagnitude (0, hosted.getNumSamples()), 0.05f);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, testing::Values (Format::vst3, Format::lv2),
                          [] (const testing::TestParamInfo<Format>& format) { return formatName (format.param); });
} // namespace
