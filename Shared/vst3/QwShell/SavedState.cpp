#include "SavedState.h"
#include "Utf8.h"

#include <cmath>

namespace qw
{
void writeStateBytes (const juce::XmlElement& xml, juce::MemoryBlock& destination)
{
    destination.reset();
    {
        juce::MemoryOutputStream out (destination, false);
        out.writeInt (static_cast<int> (stateMagic));
        out.writeInt (0);
        xml.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }

    // The length is known only once the text is written.
    const auto length = static_cast<juce::uint32> (destination.getSize() - 9);
    auto* bytes = static_cast<juce::uint8*> (destination.getData());
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<juce::uint8> ((length >> (8 * i)) & 0xffu);
}

std::unique_ptr<juce::XmlElement> readStateBytes (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0 || (length & 0x80000000u) != 0)
        return {};

    const auto available = static_cast<juce::uint32> (sizeInBytes - 8);
    const auto textBytes = static_cast<int> (juce::jmin (length, available));
    if (! isWellFormedUtf8 (bytes + 8, static_cast<size_t> (textBytes)))
        return {};

    // The framework's XML parser never returns from a processing instruction that text follows
    // inside an element. A state has none past its declaration (a "<" in a value is escaped), so
    // text with one is no state.
    const auto text = juce::String::fromUTF8 (bytes + 8, textBytes);
    if (text.indexOf (1, "<?") >= 0)
        return {};
    return juce::parseXML (text);
}

namespace
{
// A damaged state may give an attribute twice. The tree would keep both, the shell would read and
// write the first, and the next save would write the second over it, so that the saved state did
// not load back to itself: every element keeps the first of each.
void keepFirstOfEach (juce::ValueTree& node)
{
    juce::NamedValueSet first;
    for (int i = 0; i < node.getNumProperties(); ++i)
        if (const auto name = node.getPropertyName (i); ! first.contains (name))
            first.set (name, node.getProperty (name));

    if (first.size() != node.getNumProperties())
    {
        node.removeAllProperties (nullptr);
        for (const auto& property : first)
            node.setProperty (property.name, property.value, nullptr);
    }

    for (auto child : node)
        keepFirstOfEach (child);
}
} // namespace

void repairLoadedState (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier idKey ("id"), valueKey ("value");
    keepFirstOfEach (tree);
    for (auto child : tree)
    {
        if (! child.hasProperty (valueKey) || std::isfinite (static_cast<double> (child.getProperty (valueKey))))
            continue;

        if (auto* parameter = parameters.getParameter (child.getProperty (idKey).toString()))
            child.setProperty (valueKey, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
        else
            child.removeProperty (valueKey, nullptr);
    }
}

void orderParameterEntries (juce::ValueTree& state, const Settings& settings)
{
    static const juce::Identifier idKey ("id");
    int next = 0;
    for (const auto& row : settings)
    {
        const auto entry = state.getChildWithProperty (idKey, row.id);
        if (! entry.isValid())
            continue;
        if (const auto index = state.indexOf (entry); index != next)
            state.moveChild (index, next, nullptr);
        ++next;
    }
}
} // namespace qw
