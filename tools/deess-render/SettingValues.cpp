/*
 * Turns text typed for a settings row into a float, or into a refusal whose message says what was
 * expected. parseValue picks a reader by the row's kind, and each reader ends either in refused,
 * for text it can't read, or in inRange, for figures. numberLength is the shared test of what
 * counts as a number: parseNumber uses it to split figure from unit, the other two to tell that
 * the whole text is numeric. No state is kept between calls.
 */
#include "SettingValues.h"

#include <QwShell/ParameterText.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

namespace deess::render
{
namespace
{
// Length of the decimal number at the start of text (sign, digits, point, exponent), or 0.
int numberLength (const juce::String& text)
{
    const auto s = text.toStdString();
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    const auto isDigit = [&s] (size_t at) { return at < s.size() && std::isdigit ((unsigned char) s[at]) != 0; };
    for (; isDigit (i); ++i)
        ++digits;
    if (i < s.size() && s[i] == '.')
        for (++i; isDigit (i); ++i)
            ++digits;
    // A sign or a point alone is no number: "-" and "." give 0, while ".5" gives 2.
    if (digits == 0)
        return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        // The exponent is looked at through j, and i moves only once a digit is found there. "2e3"
        // gives 3, but "2e" gives 1 and leaves the "e" to be judged as a suffix.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (isDigit (j))
        {
            while (isDigit (j))
                ++j;
            i = j;
        }
    }
    return (int) i;
}

// The units a typed figure may carry for this row: its own, kilo, and seconds for milliseconds.
bool suffixFits (const qw::Setting& row, const juce::String& suffix)
{
    // The suffix arrives trimmed and in lower case, so the unit is brought to the same form. For a
    // row in Hz, "6.5 kHz" leaves "khz", which is "k" + "hz".
    const auto unit = row.unit.trim().toLowerCase();
    if (suffix.isEmpty() || suffix == unit || suffix == "k" || (unit.isNotEmpty() && suffix == "k" + unit))
        return true;
    if (unit == "ms")
        return suffix == "s" || suffix == "sec" || suffix == "secs" || suffix == "second" || suffix == "seconds";
    return false;
}

juce::String squeezed (const juce::String& text)
{
    return text.toLowerCase().removeCharacters (" -_");
}

juce::String rangeText (const qw::Setting& row)
{
    auto text = plainNumber (row.min) + " to " + plainNumber (row.max);
    if (row.unit.isNotEmpty())
        text << " " << row.unit;
    return text;
}

ParsedValue refused (const qw::Setting& row, const juce::String& text, const juce::String& expected)
{
    return { false, 0.0f, "malformed value \"" + text + "\" for " + row.id + " (expected " + expected + ")" };
}

// A value inside the row's range, or a refusal that gives the range.
ParsedValue inRange (const qw::Setting& row, double value)
{
    // Both ends of the range are allowed. The comparison is made in double, before the value is
    // narrowed to float.
    if (value < (double) row.min || value > (double) row.max)
        return { false, 0.0f,
                 row.id + " " + plainNumber (value) + " is out of range: " + row.id + " takes " + rangeText (row) };
    return { true, (float) value, {} };
}

ParsedValue parseNumber (const qw::Setting& row, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    const int length = numberLength (t);
    const auto expected = "a number in " + (row.unit.isNotEmpty() ? row.unit : juce::String ("the row's unit"));
    if (length == 0 || ! suffixFits (row, t.substring (length).trim()))
        return refused (row, text, expected);

    // The shell's own reading, without its limit, so that a value out of range can be told.
    auto open = row;
    open.min = std::numeric_limits<float>::lowest();
    open.max = std::numeric_limits<float>::max();
    // The check uses row, which still has the real limits; only the copy was widened.
    return inRange (row, qw::textToValue (open, t));
}

ParsedValue parseChoice (const qw::Setting& row, const juce::String& text)
{
    // Case, spaces, hyphens and underscores don't count, so "Low_Cut" finds "low cut". A whole
    // name is tried before single words, and the first of two equal names wins.
    const auto wanted = squeezed (text);
    int found = -1;
    for (int i = 0; i < row.options.size() && found < 0; ++i)
        if (squeezed (row.options[i]) == wanted)
            found = i;

    if (found < 0 && wanted.isNotEmpty())
    {
        for (int i = 0; i < row.options.size(); ++i)
        {
            const auto words = juce::StringArray::fromTokens (row.options[i].toLowerCase(), " ", "");
            if (! words.contains (wanted))
                continue;
            // A second option with the same word makes the text ambiguous, so it is refused rather
            // than settled by order.
            if (found >= 0)
                return refused (row, text, "one of " + row.options.joinIntoString (", "));
            found = i;
        }
    }

    if (found >= 0)
        return { true, (float) found, {} };

    // An index, counted from 0, is tried last, so an option whose name or word is a digit wins
    // over the index of that digit.
    const auto t = text.trim();
    if (t.isNotEmpty() && numberLength (t) == t.length())
        return inRange (row, t.getDoubleValue());
    return refused (row, text, "one of " + row.options.joinIntoString (", "));
}

ParsedValue parseToggle (const qw::Setting& row, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    if (t == "on" || t == "yes" || t == "true")
        return { true, 1.0f, {} };
    if (t == "off" || t == "no" || t == "false")
        return { true, 0.0f, {} };
    if (t.isNotEmpty() && numberLength (t) == t.length())
        return inRange (row, t.getDoubleValue());
    return refused (row, text, "on or off");
}
} // namespace

ParsedValue parseValue (const qw::Setting& row, const juce::String& text)
{
    switch (row.kind)
    {
        case qw::Setting::Choice:
            return parseChoice (row, text);
        case qw::Setting::Toggle:
            return parseToggle (row, text);
        default:
            return parseNumber (row, text);
    }
}

int findRow (const qw::Settings& rows, const juce::String& id)
{
    // The id must match exactly, case included.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id == id)
            return (int) i;
    return -1;
}

juce::String plainNumber (double value)
{
    char text[32];
    // Six significant digits hide the tail a float gains when widened: 0.3f prints as "0.3". From
    // a million up the exponent form appears, as in 1.23457e+06 for 1234567.
    std::snprintf (text, sizeof (text), "%.6g", value);
    return text;
}
} // namespace deess::render
