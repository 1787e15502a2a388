// Prints the product's settings tables as the C++ code holds them, as one JSON object: the full
// de-esser's rows, the Lite's rows with their places in the full list, the values the Lite fixes,
// and the editor's designed size.
#include <deess-lite/Plugin.h>
#include <deess/Settings.h>

#include <iostream>

namespace
{
juce::var rowOf (const qw::Setting& s)
{
    auto* row = new juce::DynamicObject();
    row->setProperty ("id", s.id);
    row->setProperty ("label", s.label);
    row->setProperty ("kind", static_cast<int> (s.kind));
    row->setProperty ("min", s.min);
    row->setProperty ("max", s.max);
    row->setProperty ("def", s.def);
    row->setProperty ("options", s.options);
    row->setProperty ("unit", s.unit);
    row->setProperty ("scale", static_cast<int> (s.effectiveScale()));
    return juce::var (row);
}
} // namespace

int main()
{
    const auto product = deess::lite::definition();

    juce::Array<juce::var> full, lite, fixed;
    for (const auto& s : deess::settings())
        full.add (rowOf (s));
    for (size_t i = 0; i < product.settings.size(); ++i)
    {
        auto row = rowOf (product.settings[i]);
        row.getDynamicObject()->setProperty ("fullIndex", deess::lite::fullIndexOf ((int) i));
        lite.add (row);
    }
    for (auto v : deess::lite::editionMap().fixedValues)
        fixed.add (v);

    auto* tables = new juce::DynamicObject();
    tables->setProperty ("full", full);
    tables->setProperty ("lite", lite);
    tables->setProperty ("fixed", fixed);
    tables->setProperty ("editorWidth", product.editorWidth);
    tables->setProperty ("editorHeight", product.editorHeight);
    std::cout << juce::JSON::toString (juce::var (tables), true) << std::endl;
    return 0;
}
