/*
 * Finds a requested page file among the product's embedded resources and returns its bytes with a
 * MIME type. serveResource reduces the path to a bare file name, searches the original file names
 * in list order and uses the first match. It keeps no state and copies the bytes into each answer.
 */
#include "PageResources.h"

#include <utility>

namespace qw
{
juce::String mimeTypeFor (const juce::String& fileName)
{
    static constexpr std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" },   { ".css", "text/css" },          { ".js", "text/javascript" },
        { ".woff2", "font/woff2" }, { ".png", "image/png" },         { ".svg", "image/svg+xml" },
        { ".jpg", "image/jpeg" },   { ".json", "application/json" },
    };

    // Whole endings are compared, so "data.json" does not match ".js" and the order of the table
    // does not matter.
    for (const auto& [ending, type] : types)
        if (fileName.endsWithIgnoreCase (ending))
            return type;

    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const PluginDefinition& product,
                                                                  const juce::String& path)
{
    if (product.namedResourceList == nullptr || product.getNamedResource == nullptr
        || product.getNamedResourceOriginalFilename == nullptr)
        return std::nullopt;

    // "/app/main.js?v=2" becomes "main.js", and "/" becomes an empty name, which stands for
    // index.html.
    auto fileName = path.fromLastOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
    if (fileName.isEmpty())
        fileName = "index.html";

    for (int i = 0; i < product.namedResourceCount; ++i)
    {
        const auto* resourceName = product.namedResourceList[i];
        const auto* original =
            resourceName != nullptr ? product.getNamedResourceOriginalFilename (resourceName) : nullptr;
        if (original == nullptr || fileName != juce::String::fromUTF8 (original))
            continue;

        int size = 0;
        const auto* content = product.getNamedResource (resourceName, size);
        juce::WebBrowserComponent::Resource resource;
        // A listed file with no content is still answered, with empty data and its type, rather
        // than reported as not found.
        if (content != nullptr && size > 0)
        {
            const auto* bytes = reinterpret_cast<const std::byte*> (content);
            resource.data.assign (bytes, bytes + size);
        }
        resource.mimeType = mimeTypeFor (fileName);
        return resource;
    }

    return std::nullopt;
}
} // namespace qw
