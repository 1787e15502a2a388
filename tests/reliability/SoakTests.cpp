/*
 * Plays a long run of looped voice through each subject in blocks of random size while settings
 * and level move, and asserts at the end on totals gathered on the way. Time is counted in
 * samples, not by the clock. A pass processes one block, changes settings, gives the idle turns
 * that fell due and, when a stretch ends, checks the latency before drawing a new look-ahead.
 */
#include "Rig.h"

#include <deess/Settings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qw::test
{
namespace
{
// One hour unless VERDIGO_SOAK_SECONDS asks for another length.
double soakSeconds()
{
    // Text that is no number gives 0 from atof and, like zero or a negative, falls through to the
    // default.
    if (const char* text = std::getenv ("VERDIGO_SOAK_SECONDS"))
        if (const auto seconds = std::atof (text); seconds > 0.0)
            return seconds;
    return 3600.0;
}

class Soak : public testing::TestWithParam<Subject>
{
};

/*  Seeded random automation of every setting, seeded random block sizes and input levels from
    -40 to +20 dB. The look-ahead (and so the latency) changes only at the start of a two-second
    stretch, and at its end the latency told to the host must be the look-ahead's. */
TEST_P (Soak, StaysFiniteInRangeOnItsLatencyAndAllocationFree)
{
    constexpr double rate = 48000.0;
    constexpr int prepared = 4096;
    const auto total = static_cast<long> (soakSeconds() * rate);
    const auto warmUp = static_cast<long> (rate);
    const auto stretch = static_cast<long> (2.0 * rate);
    const auto idleEvery = static_cast<long> (0.05 * rate);

    const auto residentBefore = residentBytes();
    auto subject = makeSubject (GetParam());
    subject->prepare (rate, prepared);
    BlockRunner runner (*subject, rate, prepared, 17);
    const auto& rows = subject->rows();
    // A subject without this row gives -1, and the look-ahead then stays as it is; bypass is
    // required.
    const auto look = subject->rowOf ("look");
    const auto bypass = subject->rowOf ("bypass");
    ASSERT_GE (bypass, 0);

    std::mt19937 rng (GetParam() == Subject::liteShell ? 2024u : 4048u);
    std::uniform_int_distribution<int> size (1, prepared);
    std::uniform_real_distribution<float> chance (0.0f, 1.0f), level (-40.0f, 20.0f);

    // The Lite edition keeps the full engine's default look-ahead.
    auto lookMs = deess::settings()[(size_t) deess::at (deess::Index::look)].def;
    long done = 0, nextIdle = idleEvery, nextStretch = stretch, checks = 0, drifts = 0;
    int lastReported = 0, lastExpected = 0;

    while (done < total)
    {
        const auto n = size (rng);
        // Blocks that start in the first second are not watched, so allocations while starting up
        // are not counted.
        runner.run (n, done >= warmUp);
        done += n;

        for (size_t row = 0; row < rows.size(); ++row)
        {
            const auto r = static_cast<int> (row);
            const bool rare = r == bypass;
            // Drawn per row and block. With blocks of about 2048 samples on average, 3 % is a
            // change every 1.4 s or so, and 0.2 % for bypass about every 21 s.
            if (r != look && chance (rng) < (rare ? 0.002f : 0.03f))
                subject->set (r, randomValue (rows[row], rng));
        }

        // A block of 4096 samples can span two idle periods of 2400, so turns are caught up in a
        // loop.
        for (; nextIdle <= done; nextIdle += idleEvery)
            subject->idle();

        if (done >= nextStretch)
        {
            // Must come before the new draw below, while lookMs still holds the value this stretch
            // ran with.
            lastReported = subject->idle();
            lastExpected = lookAheadSamples (lookMs, rate);
            ++checks;
            if (lastReported != lastExpected)
                ++drifts;

            runner.setInputGain (std::pow (10.0f, level (rng) / 20.0f));
            if (look >= 0)
            {
                lookMs = randomValue (rows[(size_t) look], rng);
                subject->set (look, lookMs);
            }
            // Counted from here, so the new look-ahead gets a full two seconds to settle.
            nextStretch = done + stretch;
        }
    }

    const auto residentAfter = residentBytes();
    std::printf ("%s: %.0f s of audio, resident memory %.1f MB before, %.1f MB after\n", nameOf (GetParam()),
                 static_cast<double> (done) / rate, residentBefore / 1048576.0, residentAfter / 1048576.0);

    const auto& counts = runner.probe().counts();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.releases, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_EQ (runner.badSamples(), 0) << "first bad sample " << runner.firstBadSample();
    // A run too short to finish a stretch fails here instead of passing with no latency checked.
    EXPECT_GT (checks, 0);
    EXPECT_EQ (drifts, 0) << "last check: told " << lastReported << ", look-ahead " << lastExpected;
}

INSTANTIATE_TEST_SUITE_P (Subjects, Soak, testing::Values (Subject::liteShell, Subject::fullEngine),
                          [] (const auto& c) { return std::string (nameOf (c.param)); });
} // namespace
} // namespace qw::test
