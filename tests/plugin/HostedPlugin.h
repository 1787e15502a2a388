#pragma once

#include "Artefacts.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace qw::test
{
// The plug-in formats the framework's hosting loads the built bundles in.
enum class Format
{
    vst3,
    lv2
};

void PrintTo (Format format, std::ostream* out);

/*  A bundle as a host finds it: scanned once per test program, then instantiated as often as a
    test asks. The LV2 hosting also reads the user's ~/.lv2, where an installed copy would answer to
    the same URI, so while it is loaded HOME is a folder of the test's own. */
class PluginHost
{
public:
    static PluginHost& of (Format format);
    // Unloads every format; a test suite's end does it while the framework still runs.
    static void releaseAll();

    // How many plug-ins the scan found in the bundle, and the first.
    int found() const noexcept { return count; }
    const juce::PluginDescription& description() const { return *first; }
    juce::File bundle() const;

    std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate = 44100.0, int blockSize = 512) const;

    explicit PluginHost (Format format);
    ~PluginHost();

private:
    Format kind;
    std::unique_ptr<ScratchFolder> home;
    juce::String savedHome;
    std::unique_ptr<juce::AudioPluginFormat> format;
    int count = 0;
    std::unique_ptr<juce::PluginDescription> first;
};

// Plays the whole signal through the instance in host blocks, in place, as a host does.
juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int block);

// A fixture for tests of one format; the scan must have found exactly one plug-in.
template <Format format>
class HostOf : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ (host().found(), 1) << "the scan of " << host().bundle().getFullPathName(); }

    static void TearDownTestSuite() { PluginHost::releaseAll(); }

    static PluginHost& host() { return PluginHost::of (format); }
    static const juce::PluginDescription& description() { return host().description(); }
    static std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate = 44100.0, int blockSize = 512)
    {
        return host().create (sampleRate, blockSize);
    }
};

// The same fixture for the tests every format passes alike.
class HostedPlugin : public testing::TestWithParam<Format>
{
protected:
    void SetUp() override { ASSERT_EQ (host().found(), 1) << "the scan of " << host().bundle().getFullPathName(); }

    static void TearDownTestSuite() { PluginHost::releaseAll(); }

    PluginHost& host() const { return PluginHost::of (GetParam()); }
    std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate = 44100.0, int blockSize = 512) const
    {
        return host().create (sampleRate, blockSize);
    }
};
} // namespace qw::test
