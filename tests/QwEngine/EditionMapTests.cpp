#include <QwShell/LiteEngine.h>

#include <gtest/gtest.h>

namespace
{
TEST (EditionMap, EntriesRunInOrderOverTheFixedValues)
{
    qw::EditionMap map;
    map.fixedValues = { 5.0f, 6.0f, 7.0f };
    map.entries.push_back (qw::EditionMap::copyTo (1, 2));
    map.entries.push_back ({ 0, [] (float* full, float value) { full[0] = value * 2.0f; } });
    map.entries.push_back (qw::EditionMap::copyTo (0, 2));

    const float lite[] = { 4.0f, 9.0f };
    std::vector<float> full (3, 0.0f);
    map.apply (lite, full.data());
    EXPECT_EQ (full, (std::vector<float> { 8.0f, 6.0f, 4.0f }));
}
} // namespace
