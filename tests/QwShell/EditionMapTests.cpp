/*
 * Checks how a map turns a short list of lite values into the full list. Expected maps and rows
 * come from lists built by numberedRows(), where row i defaults to 10 + i, so a number in a result
 * tells which row it came from. One test builds a map by hand to pin down apply() alone.
 */
#include <QwShell/LiteEngine.h>

#include <gtest/gtest.h>

namespace
{
qw::Settings numberedRows (int count)
{
    qw::Settings rows;
    for (int i = 0; i < count; ++i)
        rows.push_back (qw::Setting::number ("s" + juce::String (i), "S" + juce::String (i), 0.0f, 100.0f,
                                             10.0f + static_cast<float> (i), ""));
    return rows;
}

TEST (EditionMap, ShortListsKeepOnlyThePlacesTheyHave)
{
    const auto rows = numberedRows (4);
    const auto map = qw::makeLiteEditionMap (rows);
    EXPECT_EQ (map.fixedValues, (std::vector<float> { 10.0f, 11.0f, 12.0f, 13.0f }));
    ASSERT_EQ (map.entries.size(), 3u);

    const float lite[] = { 1.0f, 2.0f, 3.0f };
    std::vector<float> full (4, -1.0f);
    // Place 1 has no entry, so it keeps its fixed 11, while the three lite values land in places
    // 0, 2 and 3.
    map.apply (lite, full.data());
    EXPECT_EQ (full, (std::vector<float> { 1.0f, 11.0f, 2.0f, 3.0f }));

    const auto liteRows = qw::makeLiteSettings (rows);
    ASSERT_EQ (liteRows.size(), 3u);
    EXPECT_EQ (liteRows[0].id, "s0");
    EXPECT_EQ (liteRows[0].label, "Frequency");
    EXPECT_EQ (liteRows[1].id, "s2");
    EXPECT_EQ (liteRows[2].label, "Range");
    EXPECT_EQ (liteRows[2].def, 13.0f);
}

TEST (EditionMap, LongListsFixModeAndDetection)
{
    const auto map = qw::makeLiteEditionMap (numberedRows (14));
    ASSERT_EQ (map.fixedValues.size(), 14u);
    // Rows 9 and 10 would default to 19 and 20; the map overrides them.
    EXPECT_EQ (map.fixedValues[9], 1.0f);
    EXPECT_EQ (map.fixedValues[10], 0.0f);
    EXPECT_EQ (map.fixedValues[13], 23.0f);
    EXPECT_EQ (map.entries.size(), 4u);
}

TEST (EditionMap, EntriesRunInOrderOverTheFixedValues)
{
    qw::EditionMap map;
    map.fixedValues = { 5.0f, 6.0f, 7.0f };
    map.entries.push_back (qw::EditionMap::copyTo (1, 2));
    map.entries.push_back ({ 0, [] (float* full, float value) { full[0] = value * 2.0f; } });
    // Writes place 2 a second time: 9 from the first entry is replaced by 4, so entry order
    // matters.
    map.entries.push_back (qw::EditionMap::copyTo (0, 2));

    const float lite[] = { 4.0f, 9.0f };
    std::vector<float> full (3, 0.0f);
    map.apply (lite, full.data());
    EXPECT_EQ (full, (std::vector<float> { 8.0f, 6.0f, 4.0f }));
}
} // namespace
