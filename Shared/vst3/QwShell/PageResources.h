#pragma once

#include "PluginDefinition.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace qw
{
// The MIME type the web view is told for a file, by its ending, compared without regard to case.
juce::String mimeTypeFor (const juce::String& fileName);

/*  Answers the web view's request for a path under the resource-provider root from the product's
    embedded files. The page's files lie flat, so only the last path segment counts, without its
    query; the root itself is the page. File names compare case-sensitively. No answer means
    not found. */
std::optional<juce::WebBrowserComponent::Resource> serveResource (const PluginDefinition& product,
                                                                  const juce::String& path);
} // namespace qw
