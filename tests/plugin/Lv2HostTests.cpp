#include "HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

/*  What only the LV2 bundle shows in the framework's LV2 hosting, which reads it through lilv: its
    URI, and its parameters as the hosting lists them. */
namespace
{
using namespace qw::test;

using Lv2Host = HostOf<Format::lv2>;

TEST_F (Lv2Host, FindsThePluginByItsUri)
{
    EXPECT_EQ (description().fileOrIdentifier, lv2Uri());
    // The VST3 scan leaves the channels to the instance; the LV2 one reads them off the ports.
    EXPECT_EQ (description().numInputChannels, 2);
    EXPECT_EQ (description().numOutputChannels, 2);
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
}
} // namespace
