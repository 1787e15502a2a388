/*
 * Lets an engine that expects a long settings array run behind a shorter one. Calls that carry
 * values first have them expanded through the map, and the other calls, MIDI apart, go straight to
 * the wrapped engine. The audio path reuses a prepared array and, where the map allows it,
 * rewrites just the copied places.
 */
#include "LiteEngine.h"

#include <algorithm>

namespace qw
{
// The target index is kept twice: inside the function that apply calls, and as copiedTo, which
// lets process write the value without calling a std::function.
EditionMap::Entry EditionMap::copyTo (int editionIndex, int fullIndex)
{
    return { editionIndex, [fullIndex] (float* fullValues, float value) { fullValues[fullIndex] = value; }, fullIndex };
}

void EditionMap::apply (const float* edition, float* full) const
{
    // The caller's full array must hold at least as many floats as fixedValues. When two entries
    // write the same place, the later one wins.
    std::copy (fixedValues.begin(), fixedValues.end(), full);
    for (const auto& entry : entries)
        entry.write (full, edition[entry.editionIndex]);
}

bool EditionMap::copiesOnly() const noexcept
{
    // An index outside the fixed values also answers false, which sends process through apply. An
    // empty entry list answers true.
    const auto size = static_cast<int> (fixedValues.size());
    return std::all_of (entries.begin(), entries.end(),
                        [size] (const Entry& entry) { return entry.copiedTo >= 0 && entry.copiedTo < size; });
}

// Members initialise in declaration order, so map is already filled when the arrays take their
// sizes from it; the parameter m has been moved from by then.
LiteEngine::LiteEngine (EditionMap m, std::unique_ptr<Engine> fullEngine)
    : map (std::move (m))
    , full (std::move (fullEngine))
    , audioValues (map.fixedValues.size(), 0.0f)
    , idleValues (map.fixedValues.size(), 0.0f)
    , copiesOnly (map.copiesOnly())
{
    // Only process writes audioValues: outside the copied places it keeps the fixed values.
    std::copy (map.fixedValues.begin(), map.fixedValues.end(), audioValues.begin());
}

// Allocates a new array on each call, so the per-block path in process does without it.
std::vector<float> LiteEngine::expanded (const float* values) const
{
    std::vector<float> fullValues (map.fixedValues.size(), 0.0f);
    map.apply (values, fullValues.data());
    return fullValues;
}

void LiteEngine::prepare (double sampleRate, int maxBlockSize, int numOutputChannels)
{
    full->prepare (sampleRate, maxBlockSize, numOutputChannels);
}

void LiteEngine::process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host)
{
    if (copiesOnly)
    {
        // An entry with editionIndex 2 and copiedTo 7 puts values[2] into audioValues[7]; the rest
        // still holds what the constructor copied in.
        float* to = audioValues.data();
        for (const auto& entry : map.entries)
            to[entry.copiedTo] = values[entry.editionIndex];
    }
    else
    {
        // A custom write function may touch any place or build on what it finds there, so the
        // fixed values are laid down again for each block.
        map.apply (values, audioValues.data());
    }
    full->process (buffer, audioValues.data(), host);
}

double LiteEngine::tailSeconds (const float* values)
{
    // The temporary vector lives until the full engine's call returns, so the pointer is valid for
    // that call and must not be kept beyond it.
    return full->tailSeconds (expanded (values).data());
}

int LiteEngine::latency() const
{
    return full->latency();
}

int LiteEngine::refreshLatency (const float* values)
{
    return full->refreshLatency (expanded (values).data());
}

void LiteEngine::idle (const float* values)
{
    map.apply (values, idleValues.data());
    full->idle (idleValues.data());
}

void LiteEngine::collectReport (juce::DynamicObject& record)
{
    full->collectReport (record);
}

void LiteEngine::collectFigures (juce::DynamicObject& record)
{
    full->collectFigures (record);
}

const OutputLevels* LiteEngine::outputLevels() const noexcept
{
    return full->outputLevels();
}

void LiteEngine::setSideChain (const float* left, const float* right)
{
    full->setSideChain (left, right);
}

void LiteEngine::handleMessage (const juce::var& message)
{
    full->handleMessage (message);
}

juce::String LiteEngine::saveState()
{
    // The text is the full engine's own, unaltered, and loadState hands it back the same way.
    return full->saveState();
}

void LiteEngine::processMidi (juce::MidiBuffer&, int, const float*, const HostInfo&)
{
    // The wrapper takes no MIDI and hands none to the engine it wraps.
}

void LiteEngine::loadState (const juce::String& text)
{
    full->loadState (text);
}
} // namespace qw
