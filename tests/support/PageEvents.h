#pragma once

#include <juce_core/juce_core.h>

namespace qw::test
{
// A page event as the page sends it: its type, its value and, for a parameter, the id.
inline juce::var pageEvent (const juce::String& t, const juce::var& v, const juce::String& id = {})
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("t", t);
    if (id.isNotEmpty())
        object->setProperty ("id", id);
    object->setProperty ("v", v);
    return juce::var (object);
}
} // namespace qw::test
