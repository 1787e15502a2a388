/*
 * Converts between the values a test cares about and the text the standalone program keeps in its
 * settings file. Writing goes through a real processor, so the text has the product's own format,
 * while reading takes the XML apart directly and needs no processor. Settings files are flattened
 * to a map whose "filterState" entry can be passed on to the state reader.
 */
#include "StandaloneState.h"

#include <QwShell/ShellProcessor.h>
#include <deess-lite/Plugin.h>

namespace qw::test
{
juce::String filterStateFor (const Remembered& values)
{
    qw::ShellProcessor processor (deess::lite::definition());
    auto& parameters = processor.getParameterState();
    const std::pair<const char*, float> moves[] { { "freq", values.freq },
                                                  { "thr", values.thr },
                                                  { "range", values.range },
                                                  { "bypass", values.bypass ? 1.0f : 0.0f } };
    for (const auto& [id, value] : moves)
    {
        auto* parameter = parameters.getParameter (id);
        // The parameter takes a normalised value from 0 to 1, so the plain one is converted
        // through its own range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    processor.setUiText (values.ui);
    processor.setWindowScale (values.winScale);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state.toBase64Encoding();
}

std::unique_ptr<Remembered> rememberedIn (const juce::String& filterState)
{
    juce::MemoryBlock bytes;
    // JUCE's text form starts with the byte count and a dot. "12.not a saved state at all"
    // therefore passes here and is turned down by the XML step, which looks for its own header in
    // the bytes.
    if (! bytes.fromBase64Encoding (filterState))
        return nullptr;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    if (xml == nullptr || ! xml->hasTagName ("QWPLUGIN"))
        return nullptr;

    auto remembered = std::make_unique<Remembered>();
    const auto valueOf = [&xml] (const char* id, double fallback)
    {
        const auto* param = xml->getChildByAttribute ("id", id);
        return param != nullptr ? param->getDoubleAttribute ("value", fallback) : fallback;
    };
    // These fallbacks differ from the defaults 6500, -14 and 8, so a parameter missing from the
    // state can't pass for one left at its default. A missing bypass does read as off.
    remembered->freq = (float) valueOf ("freq", -1.0);
    remembered->thr = (float) valueOf ("thr", 1.0);
    remembered->range = (float) valueOf ("range", -1.0);
    remembered->bypass = valueOf ("bypass", 0.0) > 0.5;
    remembered->ui = xml->getStringAttribute ("ui");
    remembered->winScale = xml->getDoubleAttribute ("winScale", 0.0);
    return remembered;
}

// A file that is absent, unparsable or has another root tag gives an empty map; a repeated name
// keeps its last value.
std::map<juce::String, juce::String> readSettings (const juce::File& file)
{
    std::map<juce::String, juce::String> keys;
    const auto xml = juce::parseXML (file);
    if (xml == nullptr || ! xml->hasTagName ("PROPERTIES"))
        return keys;

    for (const auto* value : xml->getChildWithTagNameIterator ("VALUE"))
    {
        const auto* element = value->getFirstChildElement();
        // A nested element wins over "val". It is written on one line without an XML header and
        // can be parsed again; an entry with neither gives empty text.
        keys[value->getStringAttribute ("name")] = element != nullptr
            ? element->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
            : value->getStringAttribute ("val");
    }
    return keys;
}
} // namespace qw::test
