/*
 * Decodes one code point per turn: the lead byte sets how many continuation bytes must follow and
 * the lowest code that length may carry, and the result is checked against both; empty input
 * passes.
 */
#include "Utf8.h"

#include <juce_core/juce_core.h>

namespace qw
{
bool isWellFormedUtf8 (const void* data, size_t count)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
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
        // 0xc0 and 0xc1 could only spell codes below 0x80, so they are refused.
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

        // Keeps the loop below inside the data: extra 2 at i 0 needs a count of 3.
        if (i + (size_t) extra >= count)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + (size_t) k];
            if ((next & 0xc0u) != 0x80u)
                return false;
            code = (code << 6) | (next & 0x3fu);
        }

        // E0 80 80 gives 0, below 0x800; ED A0 80 gives 0xd800; F4 90 80 80 gives 0x110000.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }
    return true;
}
} // namespace qw
