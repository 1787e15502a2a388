#pragma once

#include "Engine.h"
#include "Setting.h"

#include <functional>
#include <memory>
#include <vector>

namespace qw
{
/*  How a reduced edition's short values array becomes the full engine's: every full setting
    starts from a fixed value, then each entry writes one edition value over its full place. */
struct EditionMap
{
    struct Entry
    {
        int editionIndex = 0;
        std::function<void (float* full, float value)> write;
        int copiedTo = -1; // the full place of an entry that only copies, else −1
    };

    // An entry that puts the edition value unchanged at fullIndex.
    static Entry copyTo (int editionIndex, int fullIndex);

    // Copies the fixed values into full, then runs the entries in order.
    void apply (const float* edition, float* full) const;

    // True when every entry only copies: the fixed values then stand outside the copied places
    // for good, and only those places need writing again.
    bool copiesOnly() const noexcept;

    std::vector<float> fixedValues;
    std::vector<Entry> entries;
};

/*  Presents a full engine as a reduced edition. Every array it receives is the edition's, every
    array it passes on is the full engine's. process and idle each have their own array, since
    they run on different threads at the same time. */
class LiteEngine final : public Engine
{
public:
    LiteEngine (EditionMap map, std::unique_ptr<Engine> fullEngine);
    ~LiteEngine() override = default;

    void prepare (double sampleRate, int maxBlockSize, int numOutputChannels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host) override;
    double tailSeconds (const float* values) override;
    int latency() const override;
    int refreshLatency (const float* values) override;
    void idle (const float* values) override;
    void collectReport (juce::DynamicObject& record) override;
    void setSideChain (const float* left, const float* right) override;
    void handleMessage (const juce::var& message) override;
    juce::String saveState() override;
    void processMidi (juce::MidiBuffer& midi, int numSamples, const float* values, const HostInfo& host) override;
    void loadState (const juce::String& text) override;
    void collectFigures (juce::DynamicObject& record) override;
    const OutputLevels* outputLevels() const noexcept override;

private:
    std::vector<float> expanded (const float* values) const;

    // Declared so that the arrays go first, then the full engine, then the map.
    EditionMap map;
    std::unique_ptr<Engine> full;
    std::vector<float> audioValues, idleValues;
    bool copiesOnly = false;
};
} // namespace qw
