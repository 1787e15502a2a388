#include "Artefacts.h"
#include "Lv2Direct.h"

#include <gtest/gtest.h>

#include <ostream>

/*  The settings as the host's control ports: what a host writes on them is what the engine plays,
    the enabled port is the bypass, and a restored state brings back the page's own values while
    the ports keep the settings. */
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
} // namespace
