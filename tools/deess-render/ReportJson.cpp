/*
 * Writes report records into a JSON array one at a time, without collecting them first. The calls
 * must run open, add for each record, then commit, since the text is valid JSON only once commit
 * has written the closing bracket.
 */
#include "ReportJson.h"

namespace deess::render
{
juce::var positioned (juce::int64 pos, const juce::DynamicObject& record)
{
    static const juce::Identifier position ("pos");
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty (position, pos);
    for (const auto& property : record.getProperties())
        object->setProperty (property.name, property.value);
    return juce::var (object.get());
}

bool ReportJson::open (const juce::File& target, juce::String& error)
{
    count = 0;
    if (! file.open (target, error))
        return false;
    file.stream() << "[";
    return true;
}

void ReportJson::add (juce::int64 pos, const juce::DynamicObject& record)
{
    // The separator goes before a record, not after, so the last one leaves no trailing comma.
    file.stream() << (count++ == 0 ? "\n" : ",\n") << juce::JSON::toString (positioned (pos, record), true);
}

bool ReportJson::commit (juce::String& error)
{
    file.stream() << "\n]\n";
    return file.commit (error);
}
} // namespace deess::render
