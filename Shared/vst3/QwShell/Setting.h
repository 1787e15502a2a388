#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace qw
{
// One row of a settings list. A list's order is the order of the host parameters and of
// every values array: one 32-bit float per row, in the row's own unit (a choice holds its
// option index, a toggle 0 or 1).
struct Setting
{
    enum Kind : std::int32_t
    {
        Number = 0,
        Choice = 1,
        Toggle = 2
    };

    enum Scale : std::int32_t
    {
        FromUnit = 0,
        Linear = 1,
        Logarithmic = 2,
        Time = 3,
        Decibel = 4
    };

    juce::String id;
    juce::String label;
    Kind kind = Number;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    juce::StringArray options;
    juce::String unit;
    Scale scale = FromUnit;

    static Setting number (juce::String id, juce::String label, float min, float max, float def, juce::String unit,
                           Scale scale = FromUnit);
    static Setting choice (juce::String id, juce::String label, juce::StringArray options, int defaultIndex);
    static Setting toggle (juce::String id, juce::String label, bool on);

    Setting relabelled (juce::String newLabel) const;

    // The scale class that counts for mapping and text, worked out from the row.
    Scale effectiveScale() const;

    static bool isOn (float value) noexcept { return value > 0.5f; }
};

// kind and scale are 32-bit values with fixed numbers, as the tables printed for the page test read them.
static_assert (sizeof (Setting::Kind) == 4 && Setting::Number == 0 && Setting::Choice == 1 && Setting::Toggle == 2);
static_assert (sizeof (Setting::Scale) == 4 && Setting::FromUnit == 0 && Setting::Linear == 1
               && Setting::Logarithmic == 2 && Setting::Time == 3 && Setting::Decibel == 4);

using Settings = std::vector<Setting>;
} // namespace qw
