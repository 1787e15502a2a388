/*
 * Checks how a short list of edition values is turned into the longer list of the full engine. One
 * test calls apply directly; the other sends the same values through LiteEngine and compares what
 * the inner engine received with a fresh apply.
 */
#include <QwShell/LiteEngine.h>
#include <support/RecordingEngine.h>

#include <gtest/gtest.h>

namespace
{
TEST (EditionMap, EntriesRunInOrderOverTheFixedValues)
{
    // Place 2 is written twice to show that order counts: 9 from the first entry, then 4 from the
    // last. Place 1 has no entry and keeps its fixed 6.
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
/*  Call after call with changing edition values, the full engine gets what apply makes: with
    entries that only copy (which rewrite only their own places) and with one that does more. */
TEST (EditionMap, TheLiteEngineHandsOnWhatApplyMakes)
{
    qw::EditionMap copies;
    copies.fixedValues = { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    copies.entries = { qw::EditionMap::copyTo (1, 3), qw::EditionMap::copyTo (0, 1), qw::EditionMap::copyTo (2, 3) };
    auto more = copies;
    // Adding makes leftovers visible: in call 2 the place must hold 5 + 20 = 25, not 35 as it
    // would if call 1's 15 were still there.
    more.entries.push_back ({ 0, [] (float* full, float value) { full[4] += value; } });
    EXPECT_TRUE (copies.copiesOnly());
    EXPECT_FALSE (more.copiesOnly());

    for (const auto& map : { copies, more })
    {
        // The LiteEngine owns the recording engine; this pointer is valid while lite lives.
        auto* recording = new qw::test::RecordingEngine (5, 0);
        qw::LiteEngine lite (map, std::unique_ptr<qw::Engine> (recording));
        juce::AudioBuffer<float> buffer (2, 8);
        for (int call = 0; call < 4; ++call)
        {
            const float edition[] = { 10.0f * (float) call, -1.0f - (float) call, 0.5f * (float) call };
            std::vector<float> wanted (5, 0.0f);
            map.apply (edition, wanted.data());
            lite.process (buffer, edition, qw::HostInfo());
            EXPECT_EQ (recording->processValues, wanted) << call;
        }
    }
}
} // namespace
