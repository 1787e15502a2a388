#pragma once

#include <QwShell/Setting.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qw
{
/*  The byte block a processor's state travels in: the magic "VC2!" (0x21324356, little-endian),
    the XML text's length in bytes (unsigned 32-bit, little-endian), the XML text itself (UTF-8,
    one line, declaration first) and a closing zero byte. */
constexpr juce::uint32 stateMagic = 0x21324356;

void writeStateBytes (const juce::XmlElement& xml, juce::MemoryBlock& destination);

// Null for anything that is not such a block or whose text does not parse; a length larger than
// the bytes given reads only the bytes present.
std::unique_ptr<juce::XmlElement> readStateBytes (const void* data, int sizeInBytes);

/*  Mends what a damaged state would carry into the parameters and the next save: an attribute
    given twice keeps its first value (the shell reads the first, the tree would save the second),
    and a value that is not a number ("nan", "inf") gives way to its parameter's default, since it
    would stay in the tree and go through an undefined conversion at the next save. */
void repairLoadedState (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters);

// Puts the state's "PARAM" entries in the settings' order, any others after them. The framework
// keeps a loaded state's own order and appends an entry for a parameter the state lacked.
void orderParameterEntries (juce::ValueTree& state, const Settings& settings);
} // namespace qw
