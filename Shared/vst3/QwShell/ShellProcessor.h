#pragma once

#include "OutputMeters.h"
#include "PluginDefinition.h"
#include "ShellBypass.h"
#include "SongReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace qw
{
/*  The audio processor the host sees. It knows no effect: buses, host parameters and the engine
    all come from the product's definition. Each block it copies the parameter values and the
    song record for the engine, keeps a dry copy lined up with the engine's latency for its own
    bypass cross-fade, and measures the output for the editor (or takes the levels of an engine
    that measures what it writes).

    A block longer than prepared goes to the engine in pieces whose lengths are whole numbers of
    the frames' sub-blocks, so it sounds as it would have whole. The audio thread takes no lock
    and allocates nothing. */
class ShellProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    explicit ShellProcessor (PluginDefinition product);
    ~ShellProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Gives the engine its idle turn and tells the host a latency the engine switched while playing.
    void timerCallback() override;

    // For the editor and the page-message handler, on the message thread.
    const PluginDefinition& getDefinition() const noexcept { return definition; }
    std::vector<float> getCurrentValues() const;
    juce::AudioProcessorValueTreeState& getParameterState() noexcept { return parameters; }
    Engine& getEngine() noexcept { return *engine; }
    float takePeak() noexcept { return meters.takePeak(); }
    float getRms() const noexcept { return meters.rms(); }
    float getSongBpm() const noexcept { return song.bpm(); }
    bool isSongPlaying() const noexcept { return song.isPlaying(); }
    double getSongPpq() const noexcept { return song.ppq(); }
    bool hasSongPosition() const noexcept { return song.hasPosition(); }
    int getStateLoadCount() const noexcept { return stateLoads.load(); }
    double getWindowScale() const noexcept { return windowScale.load(); }
    void setWindowScale (double scale) noexcept { windowScale.store (scale); }
    double getCurrentSampleRate() const noexcept { return getSampleRate(); }
    bool isStandalone() const noexcept { return wrapperType == wrapperType_Standalone; }
    juce::String getUiText() const;
    void setUiText (const juce::String& text);

    static constexpr int maxUiTextLength = 8000;

private:
    static BusesProperties busesFor (const PluginDefinition& product);

    // How the shell's bypass treats every piece of a block.
    struct Fade
    {
        float target;     // 1 the dry copy, 0 the engine's output
        bool crossFading; // the dry copy is read
        bool keepRing;    // the delay ring keeps up
    };

    void copyValues() noexcept;
    // The engine's MIDI turns; false when the product is MIDI only and the block is done.
    bool runMidi (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    void handMidi (juce::MidiBuffer& midi, int n) noexcept;
    // n samples of the block's first channels from offset through the side chain, the engine and
    // the cross-fade; gives the levels of what it wrote.
    OutputLevels runPiece (juce::AudioBuffer<float>& buffer, int channels, int offset, int n, const HostInfo& info,
                           const Fade& fade) noexcept;
    // The side chain's two channels for n samples from offset, or nulls without one.
    std::pair<const float*, const float*> sideChain (const juce::AudioBuffer<float>& buffer, int offset,
                                                     int n) noexcept;

    // Declared in the reverse of the order they are released in.
    PluginDefinition definition;
    juce::AudioProcessorValueTreeState parameters;
    // Read from the parameters themselves, whose values are atomics: a wrapper may set a value on
    // the audio thread without telling the listeners (the LV2's control ports), and the engine and
    // the page still follow at once.
    std::vector<juce::RangedAudioParameter*> hostParameters;
    std::vector<float> values;

    // The last value each parameter gave the audio thread and what it was made from (the plain
    // value of a float parameter, the normalised value of the others, as bits, with bit 32 set
    // once known): the conversion, a pure function of it that may take a logarithm and a power,
    // runs again only on a change. Only the rows that have a parameter are watched.
    struct WatchedValue
    {
        juce::RangedAudioParameter* parameter = nullptr;
        juce::AudioParameterFloat* plain = nullptr;
        std::uint64_t seen = 0;
        size_t index = 0;
    };
    std::vector<WatchedValue> watched;
    juce::AudioParameterBool* bypassParameter = nullptr;
    int bypassIndex = -1;
    std::unique_ptr<Engine> engine;

    OutputMeters meters;
    SongReader song;
    std::atomic<int> stateLoads { 0 };
    std::atomic<double> windowScale { 0.0 };

    juce::CriticalSection uiLock;
    juce::String uiText;

    ShellBypass bypass;
    juce::AudioBuffer<float> side;
    // The longest piece the work buffers take (the prepared block, at least one sub-block), the
    // length a longer block is cut into (whole sub-blocks, no longer), and the frames' rate.
    int capacity = subBlockSamples;
    int pieceLength = subBlockSamples;
    double rate = 48000.0;
    std::atomic<bool> prepared { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellProcessor)
};
} // namespace qw
