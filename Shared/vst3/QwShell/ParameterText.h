#pragma once

#include "Setting.h"

namespace qw
{
// How a Number parameter's value is written for the host, and read back from what the user
// typed. The unit is never part of the text: hosts show it beside the value as the label.
juce::String valueToText (float value);

// Reads a typed figure in the row's unit ("6.5k" for 6500 Hz, "0.05 s" for a millisecond row)
// and limits it to the row's range. A text that reads as not-a-number gives the row's default,
// so the host parameter never leaves min...max.
float textToValue (const Setting& row, const juce::String& text);

// Labels written as UTF-8 but read one byte per character come back as they were meant;
// every other text is returned unchanged.
juce::String repairText (const juce::String& text);
} // namespace qw
