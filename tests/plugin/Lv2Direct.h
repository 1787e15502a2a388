#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qw::test
{
// What a host offers the plug-in when it instantiates it.
struct Lv2Offer
{
    bool uridMap = true;
    bool boundedBlockLength = true;
    bool options = true;
    std::int64_t maxBlockLength = 0;      // 0: the options carry no maximum block length
    std::uint32_t maxBlockLengthSize = 4; // the size of the atom:Int the host writes it in
};

// The bundle's ports as its manifest numbers them.
namespace lv2port
{
constexpr std::uint32_t audioIn = 0, audioOut = 2, events = 4, notifications = 5, latency = 6, freeWheeling = 7,
                        enabled = 8, freq = 9, thr = 10, range = 11, count = 12;
}

/*  The plug-in's library opened as a plain C host opens it, with no LV2 library in between: the
    descriptor, a URID map, and exactly the features and options a test chooses. */
class Lv2Direct
{
public:
    Lv2Direct();
    ~Lv2Direct();
    Lv2Direct (const Lv2Direct&) = delete;
    Lv2Direct& operator= (const Lv2Direct&) = delete;

    const LV2_Descriptor* descriptor() const noexcept { return lv2Descriptor; }
    juce::String openError() const { return error; }

    // Instantiates with the offer; what the plug-in printed on standard error meanwhile is kept.
    bool instantiate (double sampleRate, const Lv2Offer& offer);
    juce::String instantiateMessages() const { return messages; }

    // The control input ports' values, by port index; the host writes them before each block.
    float& control (std::uint32_t port) { return controls[port]; }
    float latencyPort() const noexcept { return controls[lv2port::latency]; }

    // Runs stereo audio through in blocks of the given size and returns what came out. Before each
    // block a hook may move the control ports as a playing host does; it is given the block's first
    // sample and the plug-in's run for the block, which it calls once.
    using BlockHook = std::function<void (int start, const std::function<void()>& run)>;
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, int blockSize, const BlockHook& hook = {});

    // The same in blocks of the lengths given, one after another, as a host that splits its
    // cycles runs them; they must cover the input.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& input, const std::vector<int>& blockLengths,
                                      const BlockHook& hook = {});

    // The state extension: what the plug-in saves (its one property, the saved state as Base64
    // text) and a state handed back to it.
    juce::String saveState();
    bool restoreState (const juce::String& text);

    // What a UI shown beside the instance is given: the library it comes from, the instance for
    // its instance access, and the map.
    void* libraryHandle() const noexcept { return library; }
    LV2_Handle handle() const noexcept { return instance; }
    LV2_URID_Map* uridMap() noexcept { return &mapFeature; }

private:
    LV2_URID map (const char* uri);
    void close();

    void* library = nullptr;
    LV2_URID_Map mapFeature {};
    const LV2_Descriptor* lv2Descriptor = nullptr;
    LV2_Handle instance = nullptr;
    juce::String error, messages;
    std::map<std::string, LV2_URID> urids;
    std::vector<float> controls = std::vector<float> (lv2port::count, 0.0f);
    std::vector<std::uint64_t> eventsIn, eventsOut; // atom sequences, 8-byte aligned
};
} // namespace qw::test
