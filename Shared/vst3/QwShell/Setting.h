#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qw
{
// One row of a settings list. A list's order is the order of the host parameters and of
// every values array: one 32-bit float per row, in the row's own unit (a choice holds its
// option index, a toggle 0 or 1).
struct Setting
{
    enum Kind : int
    {
        Number = 0,
        Choice = 1,
        Toggle = 2
    };

    enum Scale : int
    {
        FromUnit = 0,
        Linear = 1,
        Logarithmic = 2,
        Time = 3,
        Decibel = 4
    };

    juce::String id;
    juce::String label;
    int kind = Number;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.0f;
    juce::StringArray options;
    juce::String unit;
    int scale = FromUnit;

    static Setting number (juce::String id, juce::String label, float min, float max, float def, juce::String unit,
                           int scale = FromUnit);
    static Setting choice (juce::String id, juce::String label, juce::StringArray options, int defaultIndex);
    static Setting toggle (juce::String id, juce::String label, bool on);

    Setting relabelled (juce::String newLabel) const;

    // The scale class that counts for mapping and text, worked out from the row.
    int effectiveScale() const;

    static bool isOn (float value) noexcept { return value > 0.5f; }
};

using Settings = std::vector<Setting>;
} // namespace qw
