#pragma once

#include <QwShell/Setting.h>

namespace deess::render
{
// A value read from the command line for one settings row.
struct ParsedValue
{
    bool ok = false;
    float value = 0.0f;
    // Empty when ok; otherwise what is wrong with the text (for a value out of range, the range).
    juce::String message;
};

/*  Reads a value for a row as the plug-in would take it. Numbers are typed in the row's unit,
    with the same suffixes a host's text field takes ("6.5k", "6.5 kHz", "0.05 s" for a
    millisecond row); a choice takes an option's name (or a distinctive word of it, or its
    index); a toggle takes on/off, yes/no, true/false or 1/0. A value outside the row's range is
    refused with the range, as is text that is not a value of the row. */
ParsedValue parseValue (const qw::Setting& row, const juce::String& text);

// The place of the row with this id, or -1.
int findRow (const qw::Settings& rows, const juce::String& id);

// A number as a person writes it: 6500, -14, 0.3.
juce::String plainNumber (double value);
} // namespace deess::render
