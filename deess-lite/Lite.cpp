/*
 * Derives the Lite edition from the table rows: its order gives the host's list, the index lookup
 * and the map's copies, so a row added or moved there changes all three together.
 */
#include "Lite.h"

#include <deess/Engine.h>
#include <deess/Settings.h>

namespace deess::lite
{
namespace
{
struct Row
{
    Index full;
    const char* label;
};

constexpr Row rows[] = {
    { Index::freq, "Frequency" },
    { Index::thr, "Threshold" },
    { Index::range, "Range" },
    { Index::bypass, "Bypass" },
};

// A choice row's value for the option of that name.
float option (Index index, const char* name)
{
    // The value is the option's position in the row's list, so the name passed in must match the
    // list's spelling.
    const auto& row = deess::settings()[(size_t) index];
    jassert (row.options.contains (name));
    return static_cast<float> (row.options.indexOf (name));
}
} // namespace

const qw::Settings& settings()
{
    static const qw::Settings lite = []
    {
        qw::Settings list;
        for (const auto& row : rows)
            list.push_back (deess::settings()[(size_t) row.full].relabelled (row.label));
        return list;
    }();
    return lite;
}

// liteIndex must be 0 to 3, as it indexes rows directly.
int fullIndexOf (int liteIndex)
{
    return at (rows[liteIndex].full);
}

qw::EditionMap editionMap()
{
    // Each full row gets a default first, so that fixedValues can be indexed by full position
    // below.
    qw::EditionMap map;
    for (const auto& row : deess::settings())
        map.fixedValues.push_back (row.def);
    map.fixedValues[(size_t) at (Index::mode)] = valueOf (Mode::splitBand);
    map.fixedValues[(size_t) at (Index::detect)] = option (Index::detect, "Relative");

    int liteIndex = 0;
    for (const auto& row : rows)
        map.entries.push_back (qw::EditionMap::copyTo (liteIndex++, at (row.full)));
    return map;
}

std::unique_ptr<qw::Engine> makeEngine()
{
    return std::make_unique<qw::LiteEngine> (editionMap(), std::make_unique<deess::Engine>());
}
} // namespace deess::lite
