/*
 * Keeps one plug-in host per format for the whole test program, made at first request and shared
 * until all are released. A host looks through the built bundle once, remembers the first
 * description found, and creates instances from it. The LV2 host also moves HOME to a scratch
 * folder for as long as it lives.
 */
#include "HostedPlugin.h"

#include <cstdlib>
#include <map>

namespace qw::test
{
// GoogleTest picks this up to show a format by name in its messages.
void PrintTo (Format format, std::ostream* out)
{
    *out << (format == Format::vst3 ? "VST3" : "LV2");
}

namespace
{
std::map<Format, std::unique_ptr<PluginHost>>& hosts()
{
    static std::map<Format, std::unique_ptr<PluginHost>> loaded;
    return loaded;
}
} // namespace

void PluginHost::releaseAll()
{
    // References handed out earlier end here; the next request builds a new host.
    hosts().clear();
}

PluginHost& PluginHost::of (Format format)
{
    // The lookup inserts a null pointer for a new format, and the reference lets the new host be
    // stored in that same slot.
    auto& host = hosts()[format];
    if (host == nullptr)
        host = std::make_unique<PluginHost> (format);
    return *host;
}

PluginHost::PluginHost (Format f) : kind (f)
{
    if (kind == Format::lv2)
    {
        home = std::make_unique<ScratchFolder>();
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        // HOME changes before the format is made, so the format starts with the scratch folder.
        const auto* ownHome = std::getenv ("HOME");
        savedHome = ownHome != nullptr ? ownHome : "";
        setenv ("HOME", home->get().getFullPathName().toRawUTF8(), 1);
        format = std::make_unique<juce::LV2PluginFormat>();
    }
    else
    {
        format = std::make_unique<juce::VST3PluginFormat>();
    }

    juce::OwnedArray<juce::PluginDescription> list;
    format->findAllTypesForFile (list, bundle().getFullPathName());
    count = list.size();
    // The list owns its descriptions and ends with the constructor, hence the copy.
    if (! list.isEmpty())
        first = std::make_unique<juce::PluginDescription> (*list.getFirst());
}

PluginHost::~PluginHost()
{
    // The format goes while HOME still names the scratch folder; only then is the old value put
    // back.
    first.reset();
    format.reset();
    if (home != nullptr)
        setenv ("HOME", savedHome.toRawUTF8(), 1);
}

juce::File PluginHost::bundle() const
{
    return kind == Format::lv2 ? lv2Bundle() : vst3Bundle();
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::create (double sampleRate, int blockSize) const
{
    juce::String error;
    // Needs a description, so the bundle must have yielded at least one type. A failed creation is
    // recorded, but the caller still receives the null.
    auto instance = format->createInstanceFromDescription (*first, sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

juce::AudioBuffer<float> play (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int block)
{
    juce::AudioBuffer<float> audio (input);
    juce::MidiBuffer midi;
    // The instance must already be prepared for this block size. Each view shares the copy's
    // memory, so processing happens in place; 1000 samples in blocks of 512 go as 512 and 488.
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        const auto n = juce::jmin (block, audio.getNumSamples() - start);
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, n);
        instance.processBlock (view, midi);
        midi.clear();
    }
    return audio;
}
} // namespace qw::test
