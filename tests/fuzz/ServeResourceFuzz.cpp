/*
 * Asks for a resource by a path made from the input, and requires that an answer, if there is one,
 * matches an embedded file and names a MIME type.
 */
#include "FuzzSupport.h"

#include <QwShell/PageResources.h>
#include <deess-lite/Plugin.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto product = deess::lite::definition();
    const auto path = qw::fuzz::textFrom (data, size);
    if (! path.has_value())
        return 0;

    const auto answer = qw::serveResource (product, *path);
    if (! answer.has_value())
        return 0;

    // An answer is exactly one of the embedded files, byte for byte.
    bool embedded = false;
    for (int i = 0; i < product.namedResourceCount && ! embedded; ++i)
    {
        int length = 0;
        const auto* bytes = product.getNamedResource (product.namedResourceList[i], length);
        // The lengths are compared first, so memcmp stays within both blocks.
        embedded = bytes != nullptr && static_cast<size_t> (length) == answer->data.size()
            && std::memcmp (bytes, answer->data.data(), answer->data.size()) == 0;
    }
    qw::fuzz::require (embedded);
    qw::fuzz::require (answer->mimeType.isNotEmpty());
    return 0;
}
