/*
 * Puts the Lite's defaults through the Lite's own edition map to give benchmarks a full engine's
 * values.
 */
#include "Values.h"

#include <deess-lite/Lite.h>
#include <deess/Settings.h>

namespace deess::bench
{
std::vector<float> liteDefaults()
{
    std::vector<float> values;
    for (const auto& row : deess::lite::settings())
        values.push_back (row.def);
    return values;
}

std::vector<float> fullValuesFor (Mode mode)
{
    const auto map = deess::lite::editionMap();
    std::vector<float> full (map.fixedValues.size(), 0.0f);
    map.apply (liteDefaults().data(), full.data());
    // Written after apply, since the map fixes the mode at split band.
    full[(size_t) deess::at (deess::Index::mode)] = valueOf (mode);
    return full;
}
} // namespace deess::bench
