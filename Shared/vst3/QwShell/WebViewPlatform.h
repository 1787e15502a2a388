#pragma once

#include "EditorLayout.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

// What the editor needs from the platform around its web view. Each platform gives these in a
// file of its own.
namespace qw::platform
{
// The web view's platform settings on top of the editor's own: its backend, its data folder
// and the colour it shows before the page paints, where the platform's web view takes them.
juce::WebBrowserComponent::Options withPlatformOptions (const juce::WebBrowserComponent::Options& options,
                                                        juce::Colour background);

// Called before the first web view is made: keeps the web view's libraries in the process for
// good, where unloading them could pull code from under threads they started.
void keepWebViewLibrariesLoaded();

// The widths of the window the editor is shown in and of the web view's own windows inside it;
// none when the web view's windows cannot be found.
std::optional<WebViewWidths> measureWebView (juce::ComponentPeer& peer);
} // namespace qw::platform
