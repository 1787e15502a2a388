/*
 * Drives blocks, settings, side-chains and page messages through a recording engine and checks
 * what the frame around it did with them. One process call cuts the block into runs of at most 128
 * samples, and the engine keeps a record of each run, of the pointers handed over after it and of
 * the named calls it received. The tests read those records, so the block must be processed before
 * they are indexed. Meter figures build up from block to block until a report takes them, which
 * makes the order of process, prepare and report part of what is tested.
 */
#include "ProbeEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qw::fx::test
{
namespace
{
// The probe is prepared at this rate, so one full run of 128 samples lasts 128 / 48000 s, about
// 2.67 ms.
constexpr double rate = 48000.0;

// A record's property names, in order.
std::vector<std::string> keysOf (const juce::DynamicObject& record)
{
    std::vector<std::string> keys;
    // A DynamicObject keeps its properties in the order they were first set, so this list can be
    // compared for order as well as for content.
    for (const auto& property : record.getProperties())
        keys.push_back (property.name.toString().toStdString());
    return keys;
}

// The frame's report fields, then the engine's own one.
std::vector<std::string> frameKeysAnd (const std::string& engines)
{
    // The comparison is between whole vectors: a field added, dropped or moved in the frame's
    // report fails the tests that use this list, even if the values are right.
    return { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span", engines };
}

// Each test gets a new fixture, so records, settings and meters from one test cannot reach the
// next.
struct FrameTest : testing::Test
{
    // This prepare already logs a "start" and a "reset" in the engine's calls. Tests that count
    // calls either clear the log first or include these two in their number.
    void SetUp() override { engine.prepare (rate, 512, 2); }

    // Passes the fixture's current values each time, so a test changes a setting by writing to
    // values between two calls.
    void processBlock (juce::AudioBuffer<float>& buffer, const HostInfo& host = {})
    {
        engine.process (buffer, values.data(), host);
    }

    ProbeEngine engine;
    Values values = neutralValues();
};

//==============================================================================
struct CutCase
{
    // Length of the host's block in samples; sizes holds the runs it must be cut into, in order,
    // and they add up to n.
    int n;
    std::vector<int> sizes;
};

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// type. Without it a failed case would be shown as raw bytes.
void PrintTo (const CutCase& c, std::ostream* out)
{
    *out << "block " << c.n;
}

// FrameTest is already a testing::Test, so the parameter comes in through WithParamInterface.
// TestWithParam would bring a second Test base and make the fixture ambiguous.
struct BlockCut : FrameTest, testing::WithParamInterface<CutCase>
{
};

TEST_P (BlockCut, SubBlocksOfAtMost128AndPositionMovesWhilePlaying)
{
    const auto& c = GetParam();
    HostInfo host;
    host.playing = true;
    host.hasPosition = true;
    host.bpm = 90.0;
    // The tempo and start position are chosen so that a full run moves the position by a short
    // number: 128 / 48000 * 90 / 60 = 0.004 quarter notes. The runs of a 300 sample block
    // therefore start at 3.5, 3.504 and 3.508.
    host.ppq = 3.5;
    host.timeSigNumerator = 7;

    juce::AudioBuffer<float> buffer (2, c.n);
    buffer.clear();
    processBlock (buffer, host);

    // An ASSERT, because the loop below indexes runs by the expected count and would read past the
    // end if fewer had been recorded.
    ASSERT_EQ (engine.runs.size(), c.sizes.size());
    double expectedPpq = 3.5;
    for (size_t r = 0; r < c.sizes.size(); ++r)
    {
        EXPECT_EQ (engine.runs[r].n, c.sizes[r]);
        // The position is a sum of fractions and may be added up in another order than here, hence
        // a tolerance in place of equality.
        EXPECT_NEAR (engine.runs[r].host.ppq, expectedPpq, 1e-12) << "sub-block " << r;
        EXPECT_EQ (engine.runs[r].host.timeSigNumerator, 7);
        // Advanced after the checks: a run carries the position of its first sample, not of its
        // last.
        expectedPpq += c.sizes[r] / rate * 90.0 / 60.0;
    }
}

// The cases stand on both sides of the 128 limit: 128 stays whole, 129 leaves a run of one sample,
// 300 leaves a rest of 44 and 512 divides evenly with no empty run at the end.
INSTANTIATE_TEST_SUITE_P (Sizes, BlockCut,
                          testing::Values (CutCase { 1, { 1 } }, CutCase { 128, { 128 } }, CutCase { 129, { 128, 1 } },
                                           CutCase { 300, { 128, 128, 44 } }, CutCase { 512, { 128, 128, 128, 128 } }));

struct Transport
{
    bool playing, hasPosition;
};

void PrintTo (const Transport& t, std::ostream* out)
{
    *out << (t.playing ? "playing" : "stopped") << (t.hasPosition ? " with" : " without") << " a position";
}

// Covers the three combinations in which the position must stand still. The fourth, playing with a
// position, is the one BlockCut tests.
struct StillPosition : FrameTest, testing::WithParamInterface<Transport>
{
};

TEST_P (StillPosition, PpqStaysUnlessPlayingWithAPosition)
{
    HostInfo host;
    host.playing = GetParam().playing;
    host.hasPosition = GetParam().hasPosition;
    host.ppq = 8.0;

    // Long enough for three runs (128, 128, 44), so a position that wrongly moved would show in
    // the second.
    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();
    processBlock (buffer, host);

    // Equality is exact below because an unmoved position must be passed on without any
    // arithmetic.
    ASSERT_EQ (engine.runs.size(), 3u);
    for (const auto& r : engine.runs)
        EXPECT_EQ (r.host.ppq, 8.0);
}

INSTANTIATE_TEST_SUITE_P (Transports, StillPosition,
                          testing::Values (Transport { false, true }, Transport { true, false },
                                           Transport { false, false }));

//==============================================================================
TEST_F (FrameTest, MonoBlockUsesLeftAsRightAndWritesOneChannel)
{
    // The two sides get different gains so that the output tells which one was written. A mono
    // buffer must come back at half level; a quarter, or a mix of both, would mean the right
    // result had reached it.
    engine.work = [] (double* l, double* r, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            l[i] *= 0.5;
            r[i] *= 0.25;
        }
    };

    // The ramp gives each sample its own value, so a run written at the wrong offset is noticed.
    // 200 samples make runs of 128 and 72.
    juce::AudioBuffer<float> buffer (1, 200);
    for (int i = 0; i < 200; ++i)
        buffer.setSample (0, i, 0.001f * static_cast<float> (i + 1));
    processBlock (buffer);

    ASSERT_EQ (engine.runs.size(), 2u);
    for (const auto& r : engine.runs)
        EXPECT_EQ (r.inL, r.inR);

    for (int i = 0; i < 200; ++i)
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), 0.0005f * static_cast<float> (i + 1));

    ASSERT_EQ (engine.afters.size(), 2u);
    // The pointers handed over after a run point into the host's own buffer, at the run's offset,
    // and not to a working copy. With one channel, left and right are the same pointer, so a write
    // through either changes both.
    EXPECT_EQ (engine.afters[0].left, buffer.getWritePointer (0));
    EXPECT_EQ (engine.afters[0].right, engine.afters[0].left);
    EXPECT_EQ (engine.afters[1].left, buffer.getWritePointer (0) + 128);
    EXPECT_EQ (engine.afters[1].right, engine.afters[1].left);
    EXPECT_EQ (engine.afters[1].n, 72);
}

TEST_F (FrameTest, OnlyTheFirstTwoOfThreeChannelsAreTouched)
{
    // Inverting the left and doubling the right makes swapped channels visible as well as
    // untouched ones.
    engine.work = [] (double* l, double* r, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            l[i] = -l[i];
            r[i] = 2.0 * r[i];
        }
    };

    juce::AudioBuffer<float> buffer (3, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, 0.1f);
        buffer.setSample (1, i, 0.2f);
        buffer.setSample (2, i, 0.7f);
    }
    processBlock (buffer);

    // The third channel is compared exactly, since it must not even pass through a conversion. The
    // first two went through double arithmetic and get the usual float tolerance.
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), -0.1f);
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), 0.4f);
        EXPECT_EQ (buffer.getSample (2, i), 0.7f);
    }
    ASSERT_EQ (engine.afters.size(), 1u);
    EXPECT_EQ (engine.afters[0].right, buffer.getWritePointer (1));
}

TEST_F (FrameTest, EmptyBlockOrNoChannelsIsIgnored)
{
    // One buffer has channels but no samples, the other samples but no channels; either alone must
    // be enough to skip the block.
    juce::AudioBuffer<float> noSamples (2, 0);
    juce::AudioBuffer<float> noChannels (0, 64);
    // A setting is altered so that the settings, too, have something new to pick up. The ignored
    // blocks must not place them: "changed" stays at 0.
    values[0] = 3.0f;
    processBlock (noSamples);
    processBlock (noChannels);

    EXPECT_TRUE (engine.runs.empty());
    EXPECT_EQ (engine.count ("changed"), 0);
    const auto record = takeReport (engine);
    // Skipped blocks leave no trace in the meters either: the report is not live and covers no
    // samples.
    EXPECT_FALSE (static_cast<bool> (record->getProperty ("live")));
    EXPECT_EQ (static_cast<int> (record->getProperty ("span")), 0);
}

//==============================================================================
struct CleanCase
{
    float in;
    // The cleaned value as a double, because the engine works on doubles while the host delivers
    // floats.
    double seen;
};

void PrintTo (const CleanCase& c, std::ostream* out)
{
    *out << c.in << " seen as " << c.seen;
}

struct InputCleaning : FrameTest, testing::WithParamInterface<CleanCase>
{
};

TEST_P (InputCleaning, EngineAndSideChainSeeTheCleanedSample)
{
    const auto c = GetParam();
    juce::AudioBuffer<float> buffer (2, 4);
    // The tested sample sits at a different index in each place: 1 in the side-chain, 2 on the
    // left and 3 on the right. A cleaned value that turns up at the wrong index or on the wrong
    // channel then fails.
    std::array<float, 4> side { 0.25f, c.in, 0.25f, 0.25f };
    for (int i = 0; i < 4; ++i)
    {
        buffer.setSample (0, i, i == 2 ? c.in : 0.5f);
        buffer.setSample (1, i, i == 3 ? c.in : 0.5f);
    }
    engine.setSideChain (side.data(), side.data());
    processBlock (buffer);

    ASSERT_EQ (engine.runs.size(), 1u);
    const auto& r = engine.runs[0];
    EXPECT_EQ (r.inL[2], c.seen);
    EXPECT_EQ (r.inR[3], c.seen);
    // The left sample at the right channel's test index keeps its 0.5: cleaning replaces single
    // samples and leaves their neighbours alone.
    EXPECT_EQ (r.inL[3], 0.5);
    EXPECT_TRUE (r.hasSide);
    EXPECT_EQ (r.sideL[1], c.seen);
    EXPECT_EQ (r.sideR[1], c.seen);
    // The host's buffer must come back finite too. A NaN left in it would go on to whatever
    // follows in the host's chain.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (std::isfinite (buffer.getSample (0, i)));
        EXPECT_TRUE (std::isfinite (buffer.getSample (1, i)));
    }
}

// NaN becomes 0 while infinities go to the limit of their own sign. Values that pass unchanged are
// expected as the widened float: 0.3f as a double is not the literal 0.3, so writing 0.3 here
// would fail.
INSTANTIATE_TEST_SUITE_P (Samples, InputCleaning,
                          testing::Values (CleanCase { std::numeric_limits<float>::quiet_NaN(), 0.0 },
                                           CleanCase { std::numeric_limits<float>::infinity(), 64.0 },
                                           CleanCase { -std::numeric_limits<float>::infinity(), -64.0 },
                                           CleanCase { 1.0e-25f, 0.0 }, CleanCase { -1.0e-30f, 0.0 },
                                           CleanCase { std::numeric_limits<float>::denorm_min(), 0.0 },
                                           CleanCase { 1.0e-19f, static_cast<double> (1.0e-19f) },
                                           CleanCase { 100.0f, 64.0 }, CleanCase { -65.0f, -64.0 },
                                           CleanCase { 0.3f, static_cast<double> (0.3f) }));

// Both limits belong to the range that passes: magnitudes from 1e-20 up to 64 are kept with their
// sign, and 9.9e-21, just under the lower one, becomes 0. The bounds are tested as doubles here
// because a float cannot hold 1e-20 exactly.
TEST (Clean, BoundariesOfTinyAndLimit)
{
    EXPECT_EQ (Processor::clean (1.0e-20), 1.0e-20);
    EXPECT_EQ (Processor::clean (-1.0e-20), -1.0e-20);
    EXPECT_EQ (Processor::clean (9.9e-21), 0.0);
    EXPECT_EQ (Processor::clean (64.0), 64.0);
    EXPECT_EQ (Processor::clean (-64.0), -64.0);
}

TEST_F (FrameTest, SideChainFollowsTheSubBlockOffsetAndLastsOneBlock)
{
    std::vector<float> side (300);
    for (size_t i = 0; i < side.size(); ++i)
        side[i] = 0.001f * static_cast<float> (i);
    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();

    // With no right pointer the left side-chain has to feed both sides.
    engine.setSideChain (side.data(), nullptr);
    processBlock (buffer);
    // The second block is given no side-chain of its own, so it shows whether the first one's
    // pointers are still in use.
    processBlock (buffer);

    ASSERT_EQ (engine.runs.size(), 6u);
    const auto& third = engine.runs[2];
    ASSERT_TRUE (third.hasSide);
    // The third run starts at sample 256 and holds 44 samples. Its first is side[256] and its
    // last, index 43, is side[299].
    EXPECT_EQ (third.sideL[0], static_cast<double> (side[256]));
    EXPECT_EQ (third.sideR[43], static_cast<double> (side[299]));

    const auto& nextBlock = engine.runs[3];
    EXPECT_FALSE (nextBlock.hasSide);
    // Without a side-chain the engine still gets readable arrays, filled with zeros over the whole
    // run and not with what the previous block left there.
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (nextBlock.sideL[static_cast<size_t> (i)], 0.0);
        EXPECT_EQ (nextBlock.sideR[static_cast<size_t> (i)], 0.0);
    }
}

// A side-chain given only on the right must not be read through the missing left pointer.
TEST_F (FrameTest, SideChainGivenOnlyOnTheRightFeedsBothSides)
{
    std::array<float, 8> side { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f };
    juce::AudioBuffer<float> buffer (2, 8);
    buffer.clear();

    engine.setSideChain (nullptr, side.data());
    processBlock (buffer);

    ASSERT_EQ (engine.runs.size(), 1u);
    EXPECT_TRUE (engine.runs[0].hasSide);
    EXPECT_EQ (engine.runs[0].sideL[7], static_cast<double> (0.8f));
    EXPECT_EQ (engine.runs[0].sideR[7], static_cast<double> (0.8f));
}

//==============================================================================
TEST_F (FrameTest, PrepareSetsRateThenStartsAndResets)
{
    // A fresh engine, because SetUp has already prepared the fixture's and filled its log.
    ProbeEngine fresh;
    fresh.prepare (44100.0, 256, 2);
    // The rate as the engine saw it during "start": it has to be set before that call, since an
    // engine may size or tune itself from it there.
    EXPECT_EQ (fresh.fsAtStart, 44100.0);
    EXPECT_EQ (fresh.calls, (std::vector<std::string> { "start", "reset" }));

    const auto record = takeReport (fresh);
    EXPECT_EQ (static_cast<double> (record->getProperty ("sr")), 44100.0);
}

TEST_F (FrameTest, ChangedOnlyWhenTheEngineRowsDiffer)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    // Drops the calls made by prepare, so the counts below start from the first block.
    engine.calls.clear();

    processBlock (buffer);
    EXPECT_EQ (engine.count ("changed"), 1) << "the first block places the settings";

    processBlock (buffer);
    // The first index past the engine's own rows. Changing it must not count as a change, although
    // the array passed in is different.
    values[rowCount] = 99.0f;
    processBlock (buffer);
    EXPECT_EQ (engine.count ("changed"), 1) << "values past the engine's rows are not copied";

    // One change, then the same values again: the count rises by one for the first of the two
    // blocks and not for the second.
    values[0] = 1000.0f;
    processBlock (buffer);
    processBlock (buffer);
    EXPECT_EQ (engine.count ("changed"), 2);

    // The values are the same as in the last block, yet the engine is told once more: a refresh
    // places the settings without comparing them.
    engine.refreshLatency (values.data());
    EXPECT_EQ (engine.count ("changed"), 3);
}

//==============================================================================
struct LatencyLimit
{
    int asked, used;
};

void PrintTo (const LatencyLimit& l, std::ostream* out)
{
    *out << "asked " << l.asked << ", uses " << l.used;
}

struct LatencyLimits : FrameTest, testing::WithParamInterface<LatencyLimit>
{
};

// Checks the limit on both ways a delay is asked for: through refreshLatency, and through a block
// on a second engine on which refreshLatency was never called. That keeps the first result from
// covering for the second.
TEST_P (LatencyLimits, AskedDelayIsLimitedToTheRing)
{
    engine.want = GetParam().asked;
    EXPECT_EQ (engine.refreshLatency (values.data()), GetParam().used);
    EXPECT_EQ (engine.latency(), GetParam().used);

    ProbeEngine other;
    other.prepare (rate, 512, 2);
    other.want = GetParam().asked;
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    other.process (buffer, values.data(), {});
    ASSERT_EQ (other.runs.size(), 1u);
    EXPECT_EQ (other.runs[0].lat, GetParam().used);
    EXPECT_EQ (static_cast<int> (takeReport (other)->getProperty ("latency")), GetParam().used);
}

// Negative requests become 0 and large ones 126976. The neighbours 126976 and 126977 pin the limit
// to the sample.
INSTANTIATE_TEST_SUITE_P (Latencies, LatencyLimits,
                          testing::Values (LatencyLimit { -5, 0 }, LatencyLimit { 200000, 126976 },
                                           LatencyLimit { 126976, 126976 }, LatencyLimit { 126977, 126976 },
                                           LatencyLimit { 0, 0 }, LatencyLimit { 480, 480 }));

TEST_F (FrameTest, RefreshLatencyReportsWithoutSwitchingTheDelayInForce)
{
    engine.want = 96;
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    processBlock (buffer);

    // Only the reported figure may follow this request. The delay in force stays at 96 until a
    // block is processed, because switching it restarts the engine.
    engine.want = 300;
    EXPECT_EQ (engine.refreshLatency (values.data()), 300);
    EXPECT_EQ (engine.latency(), 300);

    engine.want = 96;
    processBlock (buffer);
    EXPECT_EQ (engine.runs.back().lat, 96);
    // Prepare accounts for one reset and the move from 0 to 96 in the first block for the other.
    // Asking for 300 in between and going back must add none.
    EXPECT_EQ (engine.count ("reset"), 2) << "no switch when the wanted delay is the one in force";
}

TEST_F (FrameTest, PrepareForgetsTheReportedLatency)
{
    engine.want = 96;
    engine.refreshLatency (values.data());
    engine.prepare (rate, 512, 2);
    EXPECT_EQ (engine.latency(), 0);
}

//==============================================================================
TEST_F (FrameTest, ReportFieldsInOrderWithTheirTypes)
{
    engine.want = 32;
    engine.extraReport = [] (juce::DynamicObject& r) { r.setProperty ("mine", 1); };
    engine.work = [] (double* l, double* r, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            l[i] *= 0.5;
            r[i] *= 0.5;
        }
    };

    juce::AudioBuffer<float> buffer (2, 300);
    buffer.clear();
    // The largest input is negative, on the right and in the first run, while a smaller one sits
    // on the left in the third-run-free range up to 256. The input peak must be the largest
    // magnitude over channels and runs, 0.8, and the halved output gives 0.4.
    buffer.setSample (1, 10, -0.8f);
    buffer.setSample (0, 200, 0.3f);
    processBlock (buffer);

    const auto record = takeReport (engine);
    EXPECT_EQ (keysOf (*record), frameKeysAnd ("mine"));

    EXPECT_EQ (record->getProperty ("type").toString(), "meter");
    // The types are part of the contract, since they decide how a value is written as JSON. isInt
    // is true only for a 32-bit integer, so a 64-bit count would fail here.
    EXPECT_TRUE (record->getProperty ("inPk").isDouble());
    EXPECT_TRUE (record->getProperty ("outPk").isDouble());
    EXPECT_TRUE (record->getProperty ("latency").isInt());
    EXPECT_TRUE (record->getProperty ("load").isDouble());
    EXPECT_TRUE (record->getProperty ("overruns").isInt());
    EXPECT_TRUE (record->getProperty ("sr").isDouble());
    EXPECT_TRUE (record->getProperty ("live").isBool());
    EXPECT_TRUE (record->getProperty ("span").isInt());

    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (record->getProperty ("inPk"))), 0.8f);
    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (record->getProperty ("outPk"))), 0.4f);
    EXPECT_EQ (static_cast<int> (record->getProperty ("latency")), 32);
    EXPECT_EQ (static_cast<double> (record->getProperty ("load")), 0.0) << "less than a second of audio";
    EXPECT_EQ (static_cast<int> (record->getProperty ("overruns")), 0);
    EXPECT_EQ (static_cast<double> (record->getProperty ("sr")), rate);
    EXPECT_TRUE (static_cast<bool> (record->getProperty ("live")));
    EXPECT_EQ (static_cast<int> (record->getProperty ("span")), 300);
}

TEST_F (FrameTest, ReportTakesAndResets)
{
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();
    buffer.setSample (0, 5, 0.6f);
    processBlock (buffer);
    processBlock (buffer);
    // The result is thrown away: this call is made to empty the meters before the report that is
    // checked.
    takeReport (engine);

    const auto second = takeReport (engine);
    EXPECT_FALSE (static_cast<bool> (second->getProperty ("live")));
    EXPECT_EQ (static_cast<int> (second->getProperty ("span")), 0);
    EXPECT_EQ (static_cast<double> (second->getProperty ("inPk")), 0.0);
    EXPECT_EQ (static_cast<double> (second->getProperty ("outPk")), 0.0);
}

// The cheap read (a hidden editor's, every tick) takes what the whole report would have taken.
TEST_F (FrameTest, FiguresAreTheFramesAndTheEnginesCheapOnesAndTakeAndResetAsTheReport)
{
    engine.extraReport = [] (juce::DynamicObject& r) { r.setProperty ("mine", 1); };
    engine.extraFigures = [] (juce::DynamicObject& r) { r.setProperty ("cheap", 2); };
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();
    buffer.setSample (1, 5, -0.6f);
    processBlock (buffer);

    juce::DynamicObject::Ptr figures = new juce::DynamicObject();
    // Takes the same frame fields as a whole report, but asks the engine for its cheap figures in
    // place of its full ones. Each "extra" function sets a different key, so the keys show which
    // one ran.
    engine.collectFigures (*figures);
    EXPECT_EQ (keysOf (*figures), frameKeysAnd ("cheap"));
    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (figures->getProperty ("inPk"))), 0.6f);
    EXPECT_TRUE (static_cast<bool> (figures->getProperty ("live")));
    EXPECT_EQ (static_cast<int> (figures->getProperty ("span")), 100);

    // The figures have already taken the peaks and the span, so nothing of that block is left for
    // the report. A caller uses one or the other for a given stretch of audio.
    const auto after = takeReport (engine);
    EXPECT_FALSE (static_cast<bool> (after->getProperty ("live")));
    EXPECT_EQ (static_cast<int> (after->getProperty ("span")), 0);
    EXPECT_EQ (static_cast<double> (after->getProperty ("inPk")), 0.0);
    EXPECT_EQ (static_cast<double> (after->getProperty ("outPk")), 0.0);
    EXPECT_TRUE (after->hasProperty ("mine"));
    EXPECT_FALSE (after->hasProperty ("cheap"));
}

TEST_F (FrameTest, PeaksAndCountsSurviveAPrepare)
{
    juce::AudioBuffer<float> buffer (2, 100);
    buffer.clear();
    buffer.setSample (0, 5, 0.6f);
    processBlock (buffer);
    // Prepare restarts the engine but must leave the meters alone: audio played just before a host
    // prepares again is still reported.
    engine.prepare (rate, 512, 2);

    const auto record = takeReport (engine);
    EXPECT_TRUE (static_cast<bool> (record->getProperty ("live")));
    EXPECT_EQ (static_cast<int> (record->getProperty ("span")), 100);
    EXPECT_FLOAT_EQ (static_cast<float> (static_cast<double> (record->getProperty ("inPk"))), 0.6f);
}

TEST_F (FrameTest, LoadIsPublishedOnlyAfterASecondOfAudio)
{
    juce::AudioBuffer<float> buffer (2, 480);
    buffer.clear();
    // 99 blocks of 480 samples are 47520, just short of the 48000 in one second. The next block
    // reaches it exactly.
    for (int b = 0; b < 99; ++b)
        processBlock (buffer);
    EXPECT_EQ (static_cast<double> (takeReport (engine)->getProperty ("load")), 0.0);

    processBlock (buffer);
    const auto load = static_cast<double> (takeReport (engine)->getProperty ("load"));
    // How long processing takes depends on the machine, so no exact load can be expected.
    EXPECT_TRUE (std::isfinite (load));
    EXPECT_GE (load, 0.0);
}

//==============================================================================
struct MessageCase
{
    const char* json;
    bool toMessage;
    // Key and value are compared only when toMessage is true; the other cases leave them empty.
    const char* key;
    juce::var value;
};

void PrintTo (const MessageCase& c, std::ostream* out)
{
    *out << "'" << c.json << "'";
}

struct Messages : FrameTest, testing::WithParamInterface<MessageCase>
{
};

TEST_P (Messages, SetGoesToMessageEverythingElseWhole)
{
    const auto& c = GetParam();
    // JSON::fromString also accepts a bare string such as "set", where JSON::parse takes only an
    // object or an array at the top. Text that cannot be read gives a void value, which is passed
    // on like the rest.
    const auto m = juce::JSON::fromString (c.json);
    engine.handleMessage (m);

    if (c.toMessage)
    {
        ASSERT_EQ (engine.messages.size(), 1u);
        EXPECT_TRUE (engine.others.empty());
        EXPECT_EQ (engine.messages[0].key, c.key);
        // Plain equality between vars converts, so 5000 would equal 5000.0 or "5000". This
        // comparison also requires the type to have survived.
        EXPECT_TRUE (engine.messages[0].value.equalsWithSameType (c.value)) << engine.messages[0].value.toString();
    }
    else
    {
        EXPECT_TRUE (engine.messages.empty());
        ASSERT_EQ (engine.others.size(), 1u);
        // Comparing the written JSON checks the content of objects and arrays and works for
        // strings and void values as well.
        EXPECT_EQ (juce::JSON::toString (engine.others[0], true), juce::JSON::toString (m, true));
    }
}

// The route depends on the type being "set" and not on the other fields: a "set" without "k" still
// goes to the message call, with an empty key, while "k" and "v" without a type are handed over
// whole.
INSTANTIATE_TEST_SUITE_P (
    Routing, Messages,
    testing::Values (MessageCase { R"({"type":"set","k":"listen","v":"cut"})", true, "listen", "cut" },
                     MessageCase { R"({"type":"set","k":"freq","v":5000})", true, "freq", 5000 },
                     MessageCase { R"({"type":"set","k":"thr","v":-12.5})", true, "thr", -12.5 },
                     MessageCase { R"({"type":"set","v":1})", true, "", 1 },
                     MessageCase { R"({"type":"x"})", false, "", {} },
                     MessageCase { R"({"k":"listen","v":"cut"})", false, "", {} },
                     MessageCase { R"("set")", false, "", {} }, MessageCase { R"([1,2])", false, "", {} },
                     MessageCase { "", false, "", {} }));
} // namespace
} // namespace qw::fx::test
