#include "Artefacts.h"
#include "Lv2Direct.h"

#include <support/RealTimeProbe.h>

#include <gtest/gtest.h>

#include <ostream>

/*  The settings as the host's control ports: what a host writes on them is what the engine plays,
    also while it plays, without a lock or an allocation on the audio thread; the enabled port is
    the bypass, and a restored state brings back the page's own values while the ports keep the
    settings. */
namespace
{
using namespace qw::test;

constexpr double rate = 48000.0;
constexpr int block = 512;

juce::AudioBuffer<float> rendered (const juce::AudioBuffer<float>& input, const juce::StringArray& settings)
{
    juce::String log;
    auto output = renderedByEngine (input, rate, block, settings, log);
    EXPECT_GT (output.getNumSamples(), 0) << log;
    return output;
}

struct PortSettingCase
{
    const char* name;
    float freq, thr, range, enabled;
    juce::StringArray renderSettings;
};

void PrintTo (const PortSettingCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2Ports : public testing::TestWithParam<PortSettingCase>
{
};

TEST_P (Lv2Ports, PlayWhatTheHostWroteOnThem)
{
    const auto& c = GetParam();
    Lv2Direct host;
    ASSERT_TRUE (host.instantiate (rate, {})) << host.openError() << host.instantiateMessages();
    host.control (lv2port::freq) = c.freq;
    host.control (lv2port::thr) = c.thr;
    host.control (lv2port::range) = c.range;
    host.control (lv2port::enabled) = c.enabled;

    const auto input = testVoice (rate, 1.5);
    const auto hosted = host.process (input, block);
    EXPECT_LE (largestDifference (hosted, rendered (input, c.renderSettings)), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (
    Settings, Lv2Ports,
    testing::Values (PortSettingCase { "defaults", 6500.0f, -14.0f, 8.0f, 1.0f, {} },
                     PortSettingCase {
                         "moved", 4000.0f, -24.0f, 10.0f, 1.0f, { "--freq", "4000", "--thr", "-24", "--range", "10" } },
                     // The host's bypass: enabled off is Bypass on, the engine's lined-up dry signal.
                     PortSettingCase { "disabled", 6500.0f, -14.0f, 8.0f, 0.0f, { "--bypass" } },
                     // Out of range on the port is the nearest end of the range.
                     PortSettingCase { "beyond_the_ranges",
                                       20000.0f,
                                       -90.0f,
                                       30.0f,
                                       1.0f,
                                       { "--freq", "12000", "--thr", "-60", "--range", "24" } }));

TEST (Lv2PortState, RestoresThePageAndTheEngineButNotTheSettings)
{
    Lv2Direct host;
    ASSERT_TRUE (host.instantiate (rate, {})) << host.openError() << host.instantiateMessages();
    host.control (lv2port::thr) = -24.0f;
    host.control (lv2port::range) = 10.0f;

    // A state saved with other settings, a page text and a zoom.
    ASSERT_TRUE (host.restoreState (savedStateText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QWPLUGIN ui=\"{&quot;tab&quot;:2}\" winScale=\"1.5\" eng=\"\">"
        "<PARAM id=\"freq\" value=\"3000.0\"/><PARAM id=\"thr\" value=\"-60.0\"/>"
        "<PARAM id=\"range\" value=\"24.0\"/><PARAM id=\"bypass\" value=\"1.0\"/></QWPLUGIN>")));

    const auto input = testVoice (rate, 1.5);
    const auto hosted = host.process (input, block);
    EXPECT_LE (largestDifference (hosted, rendered (input, { "--thr", "-24", "--range", "10" })), 1.0e-6f);

    const auto saved = savedStateXml (host.saveState());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("ui"), "{\"tab\":2}");
    EXPECT_DOUBLE_EQ (saved->getDoubleAttribute ("winScale"), 1.5);
    juce::StringArray params;
    for (auto* param : saved->getChildWithTagNameIterator ("PARAM"))
        params.add (param->getStringAttribute ("id") + "=" + juce::String (param->getDoubleAttribute ("value")));
    EXPECT_EQ (params.joinIntoString (" "), "freq=6500 thr=-24 range=10 bypass=0");
}
// The largest difference between two signals over the samples [begin, end).
float largestDifferenceIn (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int begin, int end)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = begin; i < end; ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

/*  A host moving the ports while it plays, as automation or its generic panel does: from one
    second on Threshold and Range glide block by block to new values, the enabled port goes off
    and on again, and the plug-in plays what the ports say from the block they move in. Every run
    is watched: the moves must reach the engine without the audio thread taking a lock, allocating
    or freeing, whatever the listeners of a parameter do when told. */
TEST (Lv2PortMoves, AreHeardAndNeitherLockNorAllocateOnTheAudioThread)
{
    const auto input = testVoice (rate, 4.0);
    const auto moveFrom = (int) rate / block * block, glide = 50, off = moveFrom + 80 * block, on = off + 40 * block;
    // The engine glides its gain to the new settings over about a tenth of a second.
    const auto quiet = off + 20 * block, settled = on + (int) rate / 2;

    Lv2Direct still, moving, atTheEnd;
    ASSERT_TRUE (still.instantiate (rate, {}) && moving.instantiate (rate, {}) && atTheEnd.instantiate (rate, {}))
        << still.openError() << still.instantiateMessages();
    atTheEnd.control (lv2port::thr) = -40.0f;
    atTheEnd.control (lv2port::range) = 20.0f;

    RealTimeProbe probe;
    const auto played =
        moving.process (input, block,
                        [&] (int start, const std::function<void()>& run)
                        {
                            if (start >= moveFrom)
                            {
                                const auto t = juce::jmin (1.0f, (float) (start - moveFrom) / (float) (glide * block));
                                moving.control (lv2port::thr) = -14.0f - 26.0f * t;
                                moving.control (lv2port::range) = 8.0f + 12.0f * t;
                                moving.control (lv2port::enabled) = start >= off && start < on ? 0.0f : 1.0f;
                            }
                            probe.measure (run);
                        });
    EXPECT_EQ (probe.counts().allocations, 0);
    EXPECT_EQ (probe.counts().releases, 0);
    EXPECT_EQ (probe.counts().locks, 0);

    const auto unmoved = still.process (input, block);
    const auto moved = atTheEnd.process (input, block);
    // Alike until the first move, and heard from then on: disabled, the dry voice lined up with
    // the latency; at the end, what the settings the ports came to play from the start.
    EXPECT_EQ (largestDifferenceIn (played, unmoved, 0, moveFrom), 0.0f);
    EXPECT_GT (largestDifferenceIn (played, unmoved, moveFrom, off), 0.01f);
    EXPECT_GT (largestDifferenceIn (played, unmoved, quiet, on), 0.01f);
    const auto latency = (int) moving.latencyPort();
    juce::AudioBuffer<float> dry (2, input.getNumSamples());
    dry.clear();
    for (int c = 0; c < 2; ++c)
        dry.copyFrom (c, latency, input, c, 0, input.getNumSamples() - latency);
    EXPECT_LE (largestDifferenceIn (played, dry, quiet, on), 1.0e-4f);
    EXPECT_LE (largestDifferenceIn (played, moved, settled, input.getNumSamples()), 1.0e-6f);
}
} // namespace
