#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace qw
{
// Nearest integer, a half going to the even neighbour.
int roundHalfEven (double value) noexcept;

// The largest scale of the designed size that suits a display's user area, never below 0.4.
double fitScaleFor (juce::Rectangle<int> userArea, int designedWidth, int designedHeight) noexcept;

// The scale an editor opens at, from the stored window scale and the fit scale.
double openingScale (double storedScale, double fitScale) noexcept;

// The designed size times a scale, each side rounded.
juce::Point<int> scaledSize (int designedWidth, int designedHeight, double scale) noexcept;

// A fixed aspect (width over height) and the smallest and largest sizes around it.
struct SizeLimits
{
    double aspect = 1.0;
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

/*  The size the editor takes when another is asked for from outside (a host, a window manager),
    keeping the aspect within the limits: inside both sides asked when both differ from the current
    size (a maximise, a corner dragged), so that nothing of it falls outside what was offered; when
    one alone does (an edge dragged), that side as asked and the other following it. Never larger
    than the room given, where one is (the area of the window the editor is shown in). */
juce::Point<int> sizeKeepingAspect (juce::Point<int> asked, juce::Point<int> current, const SizeLimits& limits,
                                    juce::Point<int> room = {}) noexcept;

// Widths in physical pixels of the window the editor is shown in, of the web view's outer
// window and of the window the page is laid out in.
struct WebViewWidths
{
    int peer = 0, host = 0, drawing = 0;
};

// What one measurement makes of the editor's web view stretch and the share of the page that shows.
struct WebViewFit
{
    double webScale = 1.0;
    double clip = 1.0;
    bool stretched = false; // webScale changed: the browser's bounds must follow
};

/*  The web view's windows can end up with a different physical size from the editor's window when
    a host treats display scaling differently. A clear mismatch is corrected by stretching the web
    view; otherwise the share of the page's width that really shows is measured. Widths below 50
    mean nothing usable was measured, and the fit is kept. */
WebViewFit fitWebView (const WebViewWidths& widths, const WebViewFit& current) noexcept;
} // namespace qw
