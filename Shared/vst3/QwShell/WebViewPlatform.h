#pragma once

#include "EditorLayout.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

// What the editor needs from the platform around its web view. Each platform gives these in a
// file of its own.
namespace qw::platform
{
// The web view's platform settings on top of the editor's own: its backend, its data folder
// (made when missing) and the colour it shows before the page paints.
juce::WebBrowserComponent::Options withPlatformOptions (const juce::WebBrowserComponent::Options& options,
                                                        juce::Colour background);

// The web view's data folder for the running host program, one per host and shared by all its
// editors, so that what the page keeps outlives the host process.
juce::File webViewDataFolder();

// The host's part of that folder's name, from the host program's path: its file name without the
// extension, letters and digits only, at most 40 of them; possibly empty.
juce::String hostFolderName (const juce::String& executablePath);

// Called before the first web view is made: keeps the web view's libraries in the process for
// good, where unloading them could pull code from under threads they started.
void keepWebViewLibrariesLoaded();

// The widths of the editor's area in the window it is shown in and of the web view's own windows
// inside it; none when the editor has no window or the web view's windows cannot be found.
std::optional<WebViewWidths> measureWebView (juce::Component& editor);

// Whether the window is really on screen: mapped, with every window around it (a window manager
// unmaps a minimised window).
bool isOnScreen (juce::ComponentPeer& peer);

// Puts the web view's own windows over the browser's area again, at its size: the framework moves
// them only when the browser itself moves, not when the editor moves inside its window, and the
// web view's process may size its window by itself before it is embedded.
void fitWebViewWindows (juce::WebBrowserComponent& browser);
} // namespace qw::platform
