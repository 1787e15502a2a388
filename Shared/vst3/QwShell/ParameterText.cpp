#include "ParameterText.h"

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

// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing above U+10FFFF.
bool isWellFormedUtf8 (const std::vector<juce::uint8>& bytes)
{
    const auto count = bytes.size();
    for (size_t i = 0; i < count;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        juce::uint32 lowest = 0, code = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            extra = 1;
            lowest = 0x80;
            code = lead & 0x1fu;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            lowest = 0x800;
            code = lead & 0x0fu;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            lowest = 0x10000;
            code = lead & 0x07u;
        }
        else
        {
            return false;
        }

        if (i + (size_t) extra >= count)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + (size_t) k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            code = (code << 6) | (next & 0x3fu);
        }

        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }
    return true;
}
} // namespace

juce::String valueToText (float value)
{
    const auto v = static_cast<double> (value);
    const auto magnitude = std::abs (v);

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
        if (c > 255)
            return text;
        anyHigh = anyHigh || c > 127;
        bytes.push_back (static_cast<juce::uint8> (c));
    }

    if (! anyHigh || ! isWellFormedUtf8 (bytes))
        return text;

    return juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes.data()), static_cast<int> (bytes.size()));
}
} // namespace qw
