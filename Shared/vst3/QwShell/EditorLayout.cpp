/*
 * Pure arithmetic for the editor's window size and its web view's scale, with no state of its own.
 * A scale is first fitted to the display, then chosen against a stored one and turned into whole
 * pixels through roundHalfEven; later size requests and width measurements are answered from the
 * caller's current values.
 */
#include "EditorLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qw
{
int roundHalfEven (double value) noexcept
{
    // The cast at the end is undefined for NaN or a value outside int, hence this exit and the
    // clamp.
    if (! std::isfinite (value))
        return 0;

    // Halving, rounding and doubling lands an exact half on an even number: 2.5 gives 1.25, 1,
    // then 2, while 3.5 gives 1.75, 2, then 4.
    const auto rounded = value - std::floor (value) == 0.5 ? 2.0 * std::round (0.5 * value) : std::round (value);
    return static_cast<int> (std::clamp (rounded, static_cast<double> (std::numeric_limits<int>::min()),
                                         static_cast<double> (std::numeric_limits<int>::max())));
}

double fitScaleFor (juce::Rectangle<int> userArea, int designedWidth, int designedHeight) noexcept
{
    // The tighter side decides: 900 by 560 in a 1920 by 1080 area gives about 1.66 by height and
    // 1.88 by width, so 1.66.
    const auto s = std::min (userArea.getHeight() * 0.86 / designedHeight, userArea.getWidth() * 0.88 / designedWidth);
    if (! std::isfinite (s))
        return 1.0;
    return std::max (s, 0.4);
}

double openingScale (double storedScale, double fitScale) noexcept
{
    // NaN fails both comparisons and so opens at 1.0, as an absent 0 does.
    const auto wanted = storedScale > 0.39 && storedScale < 2.01 ? storedScale : 1.0;
    return std::min (fitScale, wanted);
}

juce::Point<int> scaledSize (int designedWidth, int designedHeight, double scale) noexcept
{
    return { roundHalfEven (designedWidth * scale), roundHalfEven (designedHeight * scale) };
}

juce::Point<int> sizeKeepingAspect (juce::Point<int> asked, juce::Point<int> current, const SizeLimits& limits,
                                    juce::Point<int> room) noexcept
{
    const auto aspect = limits.aspect;
    // With aspect 1.5, asking for 1000 by 600 on both sides is too wide (1000 > 900), so the
    // height leads and the width becomes 900.
    const auto byHeight =
        asked.x != current.x && asked.y != current.y ? asked.x > asked.y * aspect : asked.y != current.y;
    const auto wanted = byHeight ? roundHalfEven (asked.y * aspect) : asked.x;

    // The limits and the room as widths; the smallest size wins over the room.
    const auto narrowest = std::max (limits.minWidth, static_cast<int> (std::ceil (limits.minHeight * aspect)));
    auto widest = std::min (limits.maxWidth, static_cast<int> (std::floor (limits.maxHeight * aspect)));
    if (room.x > 0 && room.y > 0)
        widest = std::min ({ widest, room.x, roundHalfEven (room.y * aspect) });
    // std::clamp needs its lower bound not to exceed its upper one, which a small room could
    // otherwise cause.
    const auto width = std::clamp (wanted, narrowest, std::max (narrowest, widest));
    // An unclamped height is returned as asked because deriving it again can drift: at aspect 0.5,
    // 601 gives width 300, which would give back 600.
    return { width, byHeight && width == wanted ? asked.y : roundHalfEven (width / aspect) };
}

WebViewFit fitWebView (const WebViewWidths& widths, const WebViewFit& current) noexcept
{
    if (widths.peer < 50 || widths.host < 50 || widths.drawing < 50)
        return { current.webScale, current.clip, false };

    // A peer of 1500 over a host of 1000 turns a web scale of 1.0 into 1.5; a result outside 0.4
    // to 4.0 falls through to the clip measurement.
    const auto r = static_cast<double> (widths.peer) / widths.host;
    const auto stretched = r * current.webScale;
    if (std::abs (r - 1.0) > 0.015 && stretched > 0.4 && stretched < 4.0)
        return { stretched, current.clip, true };

    const auto shown = static_cast<double> (std::min (widths.host, widths.peer)) / widths.drawing;
    return { current.webScale, std::clamp (shown, 0.2, 1.0), false };
}
} // namespace qw
