/*
 * Drives the Lite shell and the full engine as an audio thread would, and checks with a
 * RealTimeProbe that processing neither allocates, frees nor locks. The probe itself is proved
 * first on small pieces of work whose behaviour is known, because a count of zero means nothing
 * from a probe that cannot see. The longer tests then build a subject, prepare it once and push
 * blocks through a BlockRunner, which carries the probe and also checks the output, so that a
 * subject giving silence or wild samples fails as well.
 */
#include "Rig.h"

#include <QwShell/ShellProcessor.h>
#include <support/Products.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>

namespace qw::test
{
namespace
{
// Volatile, so that each store has to be carried out. A compiler may drop a new and delete pair
// whose pointer goes nowhere, and the probe would then count nothing.
void* volatile sink = nullptr;

struct ProbeCase
{
    const char* name;
    std::function<void()> work;
    bool allocates, locks;
};

void PrintTo (const ProbeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProbeSees : public testing::TestWithParam<ProbeCase>
{
};

// The probe must see each thing the audio path is forbidden, and nothing in plain arithmetic.
TEST_P (ProbeSees, WhatTheWorkDoes)
{
    const auto& c = GetParam();
    RealTimeProbe probe;
    probe.measure (c.work);

    // Compared as yes or no, because how many allocations a string or a vector takes is the
    // library's affair. Releases share the allocation flag, so a case that allocates must also
    // free within its own work.
    EXPECT_EQ (probe.counts().allocations > 0, c.allocates);
    EXPECT_EQ (probe.counts().releases > 0, c.allocates);
    EXPECT_EQ (probe.counts().locks > 0, c.locks);
}

std::vector<ProbeCase> probeCases()
{
    // Static, so the lambdas can name these locks without capturing them and the locks outlive
    // this call; the cases run long after it returns.
    static juce::CriticalSection section;
    static std::mutex mutex;
    return {
        { "OperatorNew",
          []
          {
              auto* p = new int (1);
              sink = p;
              delete static_cast<int*> (sink);
          },
          true, false },
        { "Malloc",
          []
          {
              sink = std::malloc (24);
              std::free (sink);
          },
          true, false },
        { "VectorGrowth",
          []
          {
              std::vector<double> v (1000, 1.0);
              sink = v.data();
          },
          true, false },
        { "JuceString",
          [] { sink = (void*) juce::String (static_cast<int> (reinterpret_cast<std::uintptr_t> (&sink))).toRawUTF8(); },
          true, false },
        { "CriticalSection", [] { const juce::ScopedLock lock (section); }, false, true },
        { "StdMutex", [] { const std::lock_guard<std::mutex> lock (mutex); }, false, true },
        { "Arithmetic",
          []
          {
              double x = 1.0;
              for (int i = 0; i < 100; ++i)
                  x = x * 1.0001 + 0.5;
              // x ends near 51, well within the integer's range. Storing it keeps the loop from
              // being dropped as unused.
              sink = reinterpret_cast<void*> (static_cast<std::uintptr_t> (x));
          },
          false, false },
    };
}

INSTANTIATE_TEST_SUITE_P (Work, ProbeSees, testing::ValuesIn (probeCases()),
                          [] (const auto& c) { return std::string (c.param.name); });

// The shell's one lock, the ui text's, is a kind the probe sees, so the audio path's count is honest.
TEST (ProbeSeesTheShell, UiTextLock)
{
    ShellProcessor processor (liteProduct());
    const juce::String text ("{\"page\":1}");
    RealTimeProbe probe;
    probe.measure ([&] { processor.setUiText (text); });
    EXPECT_GT (probe.counts().locks, 0);
}

using Grid = std::tuple<Subject, double, int>;

class AudioPath : public testing::TestWithParam<Grid>
{
};

/*  Blocks of every size up to the prepared one, with settings moving, bypass switching and, on the
    full engine, the look-ahead (and so the latency) switching, all between blocks as a host
    does. Nothing inside process may allocate, free or lock. */
TEST_P (AudioPath, NeitherAllocatesNorLocksAfterPrepare)
{
    const auto [kind, rate, prepared] = GetParam();
    auto subject = makeSubject (kind);
    subject->prepare (rate, prepared);

    // The seed depends only on the case, 48441 for 48000 Hz and 441 samples, so a failing case
    // draws the same sizes and moves when run again.
    std::mt19937 rng (static_cast<unsigned> (rate) + static_cast<unsigned> (prepared));
    BlockRunner runner (*subject, rate, prepared, 3);
    const auto& rows = subject->rows();
    // Bypass has to exist, but look may be negative: the loop and the last check take that as a
    // subject without a look-ahead.
    const auto bypass = subject->rowOf ("bypass");
    const auto look = subject->rowOf ("look");
    ASSERT_GE (bypass, 0);

    // At least 0.3 s and at least 48 full blocks. At 48000 Hz, blocks of one sample run for 14400
    // samples, while blocks of 4096 run for 196608.
    const auto total = std::max (static_cast<long> (0.3 * rate), 48L * prepared);
    const auto moveEvery = static_cast<long> (0.003 * rate);
    const auto bypassEvery = static_cast<long> (0.04 * rate);
    const auto lookEvery = static_cast<long> (0.06 * rate);
    const auto idleEvery = static_cast<long> (0.01 * rate);
    long done = 0, nextMove = 0, nextBypass = bypassEvery, nextLook = lookEvery, nextIdle = 0;
    bool bypassed = false;
    std::set<int> latencies;
    std::uniform_int_distribution<int> size (1, prepared);
    std::uniform_int_distribution<int> pick (0, static_cast<int> (rows.size()) - 1);

    for (int blocks = 0; done < total; ++blocks)
    {
        const auto n = blocks % 4 == 0 ? prepared : size (rng);
        runner.run (n, true);
        done += n;

        // A long block catches up on all the moves due in it: at 48000 Hz a move is due each 144
        // samples, so a first block of 4096 brings 29 draws. A draw that hits bypass or look is
        // skipped, since those two switch on their own schedules.
        for (; nextMove <= done; nextMove += std::max (1L, moveEvery))
            if (const auto row = pick (rng); row != bypass && row != look)
                subject->set (row, randomValue (rows[(size_t) row], rng));
        for (; nextBypass <= done; nextBypass += bypassEvery)
        {
            bypassed = ! bypassed;
            subject->set (bypass, bypassed ? 1.0f : 0.0f);
        }
        for (; look >= 0 && nextLook <= done; nextLook += lookEvery)
            subject->set (look, randomValue (rows[(size_t) look], rng));
        for (; nextIdle <= done; nextIdle += idleEvery)
            latencies.insert (subject->idle());
    }

    const auto& counts = runner.probe().counts();
    // The probe watches the calls to process, so whatever set and idle do between blocks is not
    // counted.
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.releases, 0);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_EQ (runner.badSamples(), 0) << "first bad sample " << runner.firstBadSample();
    EXPECT_GT (runner.outputEnergy(), 0.0);
    if (look >= 0)
    {
        EXPECT_GE (latencies.size(), 2u) << "the look-ahead never switched the latency";
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, AudioPath,
                          testing::Combine (testing::Values (Subject::liteShell, Subject::fullEngine),
                                            testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0,
                                                             192000.0),
                                            testing::Values (1, 16, 441, 4096)),
                          [] (const auto& c)
                          {
                              // Google Test takes only letters, digits and underscores here, hence
                              // the rate as a whole number.
                              return std::string (nameOf (std::get<0> (c.param))) + "_"
                                  + std::to_string (static_cast<int> (std::get<1> (c.param))) + "Hz_"
                                  + std::to_string (std::get<2> (c.param));
                          });

struct Lengths
{
    int prepared, longer;
};

using LongerCase = std::tuple<Subject, Lengths>;

class LongerBlock : public testing::TestWithParam<LongerCase>
{
};

/*  A block longer than prepared (four times, and far more), then blocks of any length up to it,
    from the first one after prepare on: nothing may allocate, free or lock, not even the first
    time a longer block comes. */
TEST_P (LongerBlock, AllocatesNothingFromTheFirst)
{
    const auto [kind, lengths] = GetParam();
    const auto [prepared, longer] = lengths;
    auto subject = makeSubject (kind);
    subject->prepare (48000.0, prepared);
    // The runner gets the longer length as its capacity, while the subject was told only the
    // prepared one.
    BlockRunner runner (*subject, 48000.0, longer, 5);

    runner.run (prepared, true);
    // Already the second block is the long one, so memory taken on first meeting it would show in
    // the count.
    runner.run (longer, true);

    std::mt19937 rng (11);
    std::uniform_int_distribution<int> size (1, longer);
    for (int i = 0; i < 64; ++i)
        runner.run (i % 8 == 0 ? longer : size (rng), true);

    EXPECT_EQ (runner.probe().counts().total(), 0);
    EXPECT_EQ (runner.badSamples(), 0);
    EXPECT_GT (runner.outputEnergy(), 0.0);
}

INSTANTIATE_TEST_SUITE_P (Subjects, LongerBlock,
                          testing::Combine (testing::Values (Subject::liteShell, Subject::fullEngine),
                                            testing::Values (Lengths { 64, 256 }, Lengths { 441, 1764 },
                                                             Lengths { 1024, 4096 }, Lengths { 64, 4096 })),
                          [] (const auto& c)
                          {
                              const auto lengths = std::get<1> (c.param);
                              return std::string (nameOf (std::get<0> (c.param))) + "_"
                                  + std::to_string (lengths.prepared) + "_" + std::to_string (lengths.longer);
                          });
} // namespace
} // namespace qw::test
