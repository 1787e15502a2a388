/*
 * Runs the engine beside a reference engine on the same input and requires samples and reports to
 * agree within 1e-9. A course fixes the rate, block size, starting values and timed changes. Both
 * engines are prepared alike, get each change between the same two blocks, process their own copy
 * of the block and are then compared. This is repeated for each processing path that can run on
 * the machine, so a failure names the path as well as the course.
 */
#include "ReferenceEngine.h"
#include "Rig.h"

#include <gtest/gtest.h>

#include <vector>

namespace deess::test
{
namespace
{
// A change heard from a given sample on: a setting, or a listen message when listen is set.
struct Move
{
    // Counted from the start of the material and turned into samples with the course's rate. The
    // move takes effect at the first block that starts at or after it: 0.3 s at 48 kHz is sample
    // 14400, which in blocks of 37 means sample 14430.
    double seconds;
    // Ignored, like value, when listen is set; the courses then pass Index::count, which must
    // never be used to index the values.
    Index index;
    float value;
    const char* listen = nullptr;
};

struct Course
{
    const char* name;
    double fs;
    int block;
    Values start;
    // Must be in ascending order of time, because the run stops looking at the first move that is
    // not yet due. Moves with equal times are made together before the same block.
    std::vector<Move> moves;
};

void PrintTo (const Course& course, std::ostream* os)
{
    *os << course.name;
}

/*  Two different channels: the sibilant voice with a little noise on the left, a quieter, later
    copy with more noise on the right; then a near-silent stretch on both (around the -70 dB
    floor), and one channel near-silent while the other is loud (the band up to the whole). */
Stereo material (double fs)
{
    const auto voice = qw::test::sibilantVoice (fs, 3.0, 7).samples;
    const auto hiss = qw::test::noise (0.02, (int) voice.size(), 11);
    const auto right = qw::test::noise (0.05, (int) voice.size(), 12);
    const int n = (int) voice.size();
    // 3 ms, or 144 samples at 48 kHz. Until then the right channel carries only its noise, so the
    // channels differ in timing as well as in level.
    const int late = (int) (0.003 * fs);

    Stereo s { Samples ((size_t) n), Samples ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        const auto at = (size_t) i;
        s.left[at] = voice[at] + hiss[at];
        s.right[at] = (i >= late ? 0.5f * voice[(size_t) (i - late)] : 0.0f) + right[at];
    }

    const auto faint = qw::test::noise (1e-5, (int) (0.3 * fs), 13);
    // The mean square is (3e-4)² / 2 = 4.5e-8, about -73.5 dB, just under the floor, while the
    // noise that follows it lies far lower.
    const auto fading = qw::test::sine (7000.0, 3e-4, fs, (int) (0.3 * fs));
    for (auto* side : { &s.left, &s.right })
    {
        side->insert (side->end(), fading.begin(), fading.end());
        side->insert (side->end(), faint.begin(), faint.end());
    }
    // The two channels take turns at being loud, so linking is tried in both directions. Each side
    // gains the same number of samples, which matters because the run takes its length from the
    // left channel alone.
    const auto loud = qw::test::sine (9000.0, 0.9, fs, (int) (0.3 * fs));
    s.left.insert (s.left.end(), faint.begin(), faint.end());
    s.right.insert (s.right.end(), loud.begin(), loud.end());
    s.left.insert (s.left.end(), loud.begin(), loud.end());
    s.right.insert (s.right.end(), faint.begin(), faint.end());
    return s;
}

// Reading a report starts a new span for the next one, so both engines must be read at the same
// point and equally often. Otherwise their peaks would cover different stretches of the signal.
void expectSameReport (qw::Engine& engine, qw::Engine& reference, size_t at)
{
    const auto got = report (engine), want = report (reference);
    for (const char* key : { "reduction", "det", "redL", "redR" })
        EXPECT_NEAR (number (got, key), number (want, key), 1e-9) << key << " after sample " << at;

    const auto bands = got->getProperty ("spec"), wanted = want->getProperty ("spec");
    // Stops before the loop if the band counts differ, since the loop indexes both lists by the
    // first one's size.
    ASSERT_EQ (bands.size(), wanted.size()) << "after sample " << at;
    for (int b = 0; b < bands.size(); ++b)
        EXPECT_NEAR ((double) bands[b], (double) wanted[b], 1e-9) << "band " << b << " after sample " << at;
}

class AgainstReference : public testing::TestWithParam<Course>
{
};

// The course through one of the engine's paths beside the reference.
void runCourse (const Course& course, Engine::Path path)
{
    // A failed ASSERT leaves only this function, so the caller still goes on to the next path.
    const auto input = material (course.fs);
    const size_t length = input.left.size();

    Engine engine;
    // The path is chosen before prepare, and the last check of the run confirms that it is still
    // in force.
    engine.usePath (path);
    ReferenceEngine reference;
    auto values = course.start;
    ASSERT_EQ (prepare (engine, course.fs, values), prepare (reference, course.fs, values));

    juce::AudioBuffer<float> ours (2, course.block), theirs (2, course.block);
    const qw::HostInfo info;
    size_t next = 0;
    double worst = 0.0;

    for (size_t at = 0; at < length; at += (size_t) course.block)
    {
        // A loop rather than a single test, since several moves can fall due before one block.
        for (; next < course.moves.size() && course.moves[next].seconds * course.fs <= (double) at; ++next)
        {
            const auto& m = course.moves[next];
            // A listen message comes alone, as from the page; a setting as the host moves it.
            if (m.listen != nullptr)
            {
                engine.handleMessage (setMessage ("listen", m.listen));
                reference.handleMessage (setMessage ("listen", m.listen));
            }
            else
            {
                values[(size_t) m.index] = m.value;
                // The latency is refreshed after each setting, before any audio is processed with
                // it, and both engines must return the same result.
                ASSERT_EQ (engine.refreshLatency (values.data()), reference.refreshLatency (values.data()));
            }
        }

        const int n = (int) std::min ((size_t) course.block, length - at);
        // The last block can be shorter than the rest. The buffers then shrink without
        // reallocating, and their old contents need not be kept because every sample is written
        // below.
        ours.setSize (2, n, false, false, true);
        theirs.setSize (2, n, false, false, true);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = (ch == 0 ? input.left : input.right)[at + (size_t) i];
                ours.setSample (ch, i, x);
                theirs.setSample (ch, i, x);
            }

        // Both calls work in place, which is why the input was written into two separate buffers.
        engine.process (ours, values.data(), info);
        reference.process (theirs, values.data(), info);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const double d = std::abs ((double) ours.getSample (ch, i) - (double) theirs.getSample (ch, i));
                worst = std::max (worst, d);
                // Stops at the first sample that differs, as later ones would mostly repeat the
                // same error. A NaN fails here too, because it compares false with any limit.
                ASSERT_LE (d, 1e-9) << "channel " << ch << ", sample " << at + (size_t) i;
            }

        // A report takes in everything since the last one, so reading one every few host blocks
        // checks the peaks over several blocks at once.
        if (at / 2048 != (at + (size_t) n) / 2048)
            expectSameReport (engine, reference, at);
    }

    // Fails if a course places a move after the last block has started, where it would otherwise
    // go untested without notice.
    EXPECT_EQ (next, course.moves.size()) << "every move was made";
    EXPECT_LE (worst, 1e-9);
    EXPECT_EQ (engine.path(), path);
}

// Every path the processor can run, the baseline among them.
TEST_P (AgainstReference, EverySampleAndEveryReportMatchThePlainLoop)
{
    for (const auto path : Engine::allPaths)
        if (Engine::canRun (path))
        {
            SCOPED_TRACE (Engine::nameOf (path));
            runCourse (GetParam(), path);
        }
}

Values start (std::initializer_list<std::pair<Index, float>> changes)
{
    // Begins with the defaults so that a course lists only what it changes; if an index is given
    // twice, the later value wins.
    auto v = defaults();
    for (const auto& [index, value] : changes)
        v[(size_t) index] = value;
    return v;
}

// The block sizes run from 1 to 2048 samples and include the odd 37, so changes and block ends
// fall at many different offsets. The lambda uses each course's name as the test name, so names
// must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P (
    Courses, AgainstReference,
    testing::Values (Course { "RelativeWithGlidingSettings",
                              48000.0,
                              512,
                              start ({ { Index::thr, -30.0f } }),
                              { { 0.4, Index::thr, -45.0f },
                                { 0.7, Index::freq, 8500.0f },
                                { 0.9, Index::width, 0.5f },
                                { 1.2, Index::range, 18.0f },
                                { 1.5, Index::rel, 200.0f },
                                { 1.8, Index::freq, 3000.0f },
                                { 2.2, Index::link, 30.0f },
                                { 2.6, Index::link, 0.0f },
                                { 3.0, Index::thr, -5.0f } } },
                     Course { "EveryModeInTurn",
                              44100.0,
                              128,
                              start ({ { Index::thr, -35.0f }, { Index::mode, 0.0f } }),
                              { { 0.5, Index::mode, 1.0f },
                                { 1.0, Index::mode, 2.0f },
                                { 1.5, Index::mode, 0.0f },
                                { 2.0, Index::detect, 1.0f },
                                { 2.0, Index::thr, -50.0f },
                                { 2.5, Index::mode, 2.0f },
                                { 3.0, Index::detect, 0.0f } } },
                     Course { "ListeningAndBypass",
                              48000.0,
                              37,
                              start ({ { Index::thr, -40.0f }, { Index::link, 60.0f } }),
                              { { 0.3, Index::count, 0.0f, "cut" },
                                { 0.8, Index::count, 0.0f, "band" },
                                { 1.1, Index::mode, 2.0f },
                                { 1.4, Index::count, 0.0f, "off" },
                                { 1.7, Index::bypass, 1.0f },
                                { 2.1, Index::bypass, 0.0f },
                                { 2.4, Index::mix, 40.0f },
                                { 2.8, Index::count, 0.0f, "band" } } },
                     Course { "LookAheadChanges",
                              96000.0,
                              2048,
                              start ({ { Index::detect, 1.0f }, { Index::thr, -38.0f }, { Index::look, 0.0f } }),
                              { { 0.5, Index::look, 5.0f },
                                { 1.0, Index::look, 10.0f },
                                { 1.5, Index::look, 0.5f },
                                { 2.0, Index::look, 0.0f },
                                { 2.5, Index::look, 3.0f },
                                { 2.5, Index::link, 100.0f } } },
                     Course {
                         "SmallBlocksAbsolute",
                         48000.0,
                         1,
                         start ({ { Index::detect, 1.0f }, { Index::thr, -28.0f }, { Index::range, 24.0f } }),
                         { { 1.0, Index::width, 3.0f }, { 2.0, Index::freq, 12000.0f }, { 2.5, Index::mode, 0.0f } } }),
    [] (const testing::TestParamInfo<Course>& param) { return std::string (param.param.name); });
} // namespace
} // namespace deess::test
