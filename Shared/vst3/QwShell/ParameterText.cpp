/*
 * Converts parameter values to and from the text the host shows, and repairs labels whose UTF-8
 * bytes were read as single characters. Writing rounds to fewer decimals as the magnitude grows,
 * so reading a text back may give a slightly different value.
 */
#include "ParameterText.h"
#include "Utf8.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <vector>

namespace qw
{
namespace
{
juce::String fixed (double value, int decimals)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a dot and adds no digit grouping, whatever the
    // program's global locale is.
    out.imbue (std::locale::classic());
    out.setf (std::ios_base::fixed);
    out.precision (decimals);
    out << value;
    return out.str();
}

double roundHalfEven (double value)
{
    const auto below = std::floor (value);
    const auto fraction = value - below;
    if (fraction < 0.5)
        return below;
    if (fraction > 0.5)
        return below + 1.0;
    return std::fmod (below, 2.0) == 0.0 ? below : below + 1.0;
}

} // namespace

juce::String valueToText (float value)
{
    const auto v = static_cast<double> (value);
    const auto magnitude = std::abs (v);

    // 1234.5 is written as "1234", 12.34 as "12.3" and 0.5 as "0.50".
    if (magnitude >= 100.0)
        return fixed (roundHalfEven (v), 0);
    if (magnitude >= 10.0)
        return fixed (v, 1);
    return fixed (v, 2);
}

float textToValue (const Setting& row, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    const auto x = t.getDoubleValue();
    // What follows the number decides the factor: "6.5 kHz" leaves "khz" and gives 6500, while
    // "0.05 s" on a millisecond row gives 50.
    const auto suffix = t.trimCharactersAtStart ("+-0123456789., ").trim();
    const auto unit = row.unit.trim().toLowerCase();

    auto v = x;
    if (std::isnan (x))
        v = row.def;
    else if (suffix.startsWith ("k"))
        v = x * 1000.0;
    else if (unit == "ms" && (suffix == "s" || suffix.startsWith ("sec")))
        v = x * 1000.0;
    else if (unit == "s" && suffix.startsWith ("ms"))
        v = x / 1000.0;

    return static_cast<float> (juce::jlimit (static_cast<double> (row.min), static_cast<double> (row.max), v));
}

juce::String repairText (const juce::String& text)
{
    std::vector<juce::uint8> bytes;
    bool anyHigh = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // A character above 255 cannot be a misread byte, so the text is left as it is.
        if (c > 255)
            return text;
        anyHigh = anyHigh || c > 127;
        bytes.push_back (static_cast<juce::uint8> (c));
    }

    if (! anyHigh || ! isWellFormedUtf8 (bytes.data(), bytes.size()))
        return text;

    // The characters 0xC3 and 0xA9, taken as bytes, decode to the single letter é.
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()), static_cast<int> (bytes.size()));
}
} // namespace qw
