/*
 * Measures the audio that comes out of the processor, sample by sample, while delays switch, the
 * engine misbehaves, and the bypass, mix and output settings move. Tests feed known signals
 * through a ProbeEngine and divide the output by the input, or compare it with a delayed copy, to
 * recover the gain that was applied. Settings and delays are taken at once by the first block
 * after a prepare and glide or fade afterwards, so many tests run a steady stretch before they
 * change something.
 */
#include "ProbeEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qw::fx::test
{
namespace
{
constexpr double rate = 48000.0;
// As long as the largest sub-block, so feeding blocks of this size gives one run and one glide
// step for each.
constexpr int block = 128;

// Expected shape of the fade: it turns the evenly moving gate into a gain, for example 0.2 into
// 0.04 * 2.6 = 0.104.
double sCurve (double u)
{
    return u * u * (3.0 - 2.0 * u);
}

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}

// What one sub-block of a glide or fade moves: 1 - e^(-128 / (20 ms * 48 kHz)).
const double glideKeep = std::exp (-block / (0.020 * rate));

struct PathTest : testing::Test
{
    void SetUp() override { engine.prepare (rate, 512, 2); }

    Output run (const std::vector<float>& left, const std::vector<float>& right, int blockSize = block)
    {
        return feed (engine, values.data(), left, right, blockSize);
    }

    ProbeEngine engine;
    Values values = neutralValues();
};

// The factor is captured by value, so the installed work stays valid after this function returns.
void scaleBy (ProbeEngine& engine, double factor)
{
    engine.work = [factor] (double* l, double* r, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            l[i] *= factor;
            r[i] *= factor;
        }
    };
}

//==============================================================================
TEST_F (PathTest, FirstDelayIsTakenAtOnceWithoutFade)
{
    engine.want = 96;
    engine.delayByLatency();
    const auto inL = ramp (700);
    const auto inR = ramp (700, -0.5f);
    // Blocks of 100 do not line up with the delay of 96 or with 128, so the delay has to carry
    // over from one block to the next.
    const auto out = run (inL, inR, 100);

    EXPECT_EQ (engine.latency(), 96);
    EXPECT_EQ (static_cast<int> (takeReport (engine)->getProperty ("latency")), 96);
    ASSERT_FALSE (engine.runs.empty());
    EXPECT_EQ (engine.runs[0].lat, 96);

    for (size_t i = 0; i < inL.size(); ++i)
    {
        const float wantL = i < 96 ? 0.0f : inL[i - 96];
        const float wantR = i < 96 ? 0.0f : inR[i - 96];
        ASSERT_NEAR (out.left[i], wantL, 1e-6f) << i;
        ASSERT_NEAR (out.right[i], wantR, 1e-6f) << i;
    }
}

TEST_F (PathTest, DrySignalIsTheInputDelayedByTheLatency)
{
    engine.want = 96;
    values[mixAt] = 0.0f;
    engine.work = [] (double* l, double* r, int n)
    {
        // With the mix at 0 the engine's constant 7 must vanish completely; any trace of the wet
        // signal would spoil the exact comparison below.
        for (int i = 0; i < n; ++i)
            l[i] = r[i] = 7.0;
    };
    const auto inL = ramp (600);
    const auto inR = ramp (600, 0.3f);
    const auto out = run (inL, inR, 200);

    for (size_t i = 0; i < inL.size(); ++i)
    {
        ASSERT_EQ (out.left[i], i < 96 ? 0.0f : inL[i - 96]) << i;
        ASSERT_EQ (out.right[i], i < 96 ? 0.0f : inR[i - 96]) << i;
    }
    // Each block of 200 is cut into 128 and 72, so three blocks make six runs. The second run
    // starts at sample 128, where the delayed input is sample 32.
    ASSERT_EQ (engine.runs.size(), 6u);
    EXPECT_EQ (engine.runs[1].dryL[0], static_cast<double> (inL[128 - 96]));
}

//==============================================================================
struct SwitchTest : PathTest
{
    // Runs steadily at 96 samples, then asks for `next`; returns the per-block output gain.
    std::vector<std::vector<double>> switchTo (int next, int blocks)
    {
        engine.want = 96;
        run (constant (4 * block, 0.5f), constant (4 * block, -0.25f));
        engine.want = next;

        std::vector<std::vector<double>> gains;
        for (int b = 0; b < blocks; ++b)
        {
            // One block at a time, so the latency read below belongs to exactly this step of the
            // fade.
            const auto out = run (constant (block, 0.5f), constant (block, -0.25f));
            std::vector<double> g;
            for (int i = 0; i < block; ++i)
            {
                // The input is constant and the engine passes it on unchanged, so output over
                // input is the fade's gain alone.
                g.push_back (out.left[static_cast<size_t> (i)] / 0.5);
                EXPECT_NEAR (out.right[static_cast<size_t> (i)] / -0.25, g.back(), 1e-6);
            }
            gains.push_back (g);
            reported.push_back (static_cast<int> (takeReport (engine)->getProperty ("latency")));
        }
        return gains;
    }

    void expectFade (const std::vector<std::vector<double>>& gains, const std::vector<double>& gates)
    {
        // The gates are values at block borders, so there is one more of them than there are
        // blocks.
        ASSERT_EQ (gates.size(), gains.size() + 1);
        for (size_t b = 0; b < gains.size(); ++b)
            for (int i = 0; i < block; ++i)
            {
                // Adding 1 to the index makes the last sample of a block land on its end gate, so
                // the next block continues without a repeated value.
                const double u = gates[b] + (gates[b + 1] - gates[b]) * (i + 1) / block;
                ASSERT_NEAR (gains[b][static_cast<size_t> (i)], sCurve (u), 1e-6) << "block " << b << " sample " << i;
            }
    }

    std::vector<int> reported;
};

TEST_F (SwitchTest, NewDelayIsTakenBehindAFade)
{
    const auto gains = switchTo (480, 14);

    // 10 ms at 48 kHz is 480 samples, so each 128-sample block moves the fade by 128/480.
    const double s = 128.0 / 480.0;
    // The gate falls through 0.733, 0.467 and 0.2 and stops at 0 in the fourth block. Four silent
    // blocks follow, 512 samples and so enough to cover the new delay of 480, before it climbs
    // back in four more.
    expectFade (gains, { 1, 1 - s, 1 - 2 * s, 1 - 3 * s, 0, 0, 0, 0, 0, s, 2 * s, 3 * s, 1, 1, 1 });

    // The reported latency changes together with the delay in force, in the first silent block and
    // not when the request is made.
    const std::vector<int> wantReported { 96, 96, 96, 96, 480, 480, 480, 480, 480, 480, 480, 480, 480, 480 };
    EXPECT_EQ (reported, wantReported);

    const auto firstAfter = engine.runs.size() - 14;
    const int resetsBefore = engine.runs[firstAfter].resetsBefore;
    for (size_t b = 0; b < 14; ++b)
        EXPECT_EQ (engine.runs[firstAfter + b].lat, b < 4 ? 96 : 480) << b;
    // The whole switch costs one reset; a second would clear the engine again while it is filling
    // up.
    EXPECT_EQ (engine.count ("reset"), resetsBefore + 1);
}

TEST_F (SwitchTest, ChangeUndoneDuringTheFadeNeverSwitches)
{
    engine.want = 96;
    run (constant (4 * block, 0.5f), constant (4 * block, -0.25f));
    const int resetsBefore = engine.count ("reset");

    engine.want = 480;
    // Two blocks lower the gate to 1 - 2 * 128 / 480 = 0.467, so the fade is under way but has not
    // reached silence, where the delay would be switched.
    auto first = run (constant (2 * block, 0.5f), constant (2 * block, -0.25f));
    engine.want = 96;
    auto second = run (constant (3 * block, 0.5f), constant (3 * block, -0.25f));

    const double s = 128.0 / 480.0;
    // The gate turns round from where it stands and rises by the same step, without a jump, until
    // it is stopped at 1.
    const std::vector<double> gates { 1, 1 - s, 1 - 2 * s, 1 - s, 1, 1 };
    first.left.insert (first.left.end(), second.left.begin(), second.left.end());
    for (size_t b = 0; b + 1 < gates.size(); ++b)
        for (int i = 0; i < block; ++i)
        {
            const double u = gates[b] + (gates[b + 1] - gates[b]) * (i + 1) / block;
            ASSERT_NEAR (first.left[b * block + static_cast<size_t> (i)] / 0.5, sCurve (u), 1e-6);
        }

    EXPECT_EQ (engine.count ("reset"), resetsBefore);
    EXPECT_EQ (engine.runs.back().lat, 96);
}

TEST_F (SwitchTest, SwitchClearsTheDryLines)
{
    values[mixAt] = 0.0f;
    switchTo (200, 12);

    // Old history must not come back out of the rings under the new delay.
    const auto firstAfter = engine.runs.size() - 12;
    const auto& switched = engine.runs[firstAfter + 4];
    ASSERT_EQ (switched.lat, 200);
    // Fewer than 200 samples have gone in since the switch, so the delayed signal can only be
    // silence; a 0.5 here would be old history.
    for (double d : switched.dryL)
        EXPECT_EQ (d, 0.0);
    const auto& later = engine.runs[firstAfter + 5];
    EXPECT_EQ (later.dryL[71], 0.0);
    // After one block of 128, the delay of 200 has 72 samples left to run, so index 72 is the
    // first to carry new input.
    EXPECT_EQ (later.dryL[72], 0.5);
}

//==============================================================================
struct Poison
{
    double value;
    bool broken;
};

void PrintTo (const Poison& p, std::ostream* out)
{
    *out << p.value;
}

struct BrokenOutput : PathTest, testing::WithParamInterface<Poison>
{
};

TEST_P (BrokenOutput, OnlyThePairGoesSilentAndTheEngineStartsClean)
{
    const auto poison = GetParam();
    engine.want = 64;
    values[mixAt] = 50.0f;
    // Counts samples across runs, and work holds it by reference, so it has to outlive every
    // process call.
    int seen = 0;
    engine.work = [&seen, poison] (double* l, double*, int n)
    {
        // The fault goes into sample 394, which is index 10 of the fourth run.
        for (int i = 0; i < n; ++i, ++seen)
            if (seen == 3 * block + 10)
                l[i] = poison.value;
    };

    const auto out = run (constant (8 * block, 0.5f), constant (8 * block, 0.5f));
    const size_t hit = 3 * block + 10;

    // Two blocks are skipped so that the dry line with its delay of 64 is full and the output has
    // settled at 0.5.
    for (size_t i = 2 * block; i < out.left.size(); ++i)
    {
        if (i == hit)
        {
            if (poison.broken)
            {
                EXPECT_EQ (out.left[i], 0.0f);
                EXPECT_EQ (out.right[i], 0.0f);
            }
            else
            {
                // Half the mix is the dry 0.5, which gives 0.25; the other half is the engine's
                // value. A size below the limit passes, however loud it is.
                EXPECT_FLOAT_EQ (out.left[i], static_cast<float> (0.25 + 0.5 * poison.value));
                EXPECT_FLOAT_EQ (out.right[i], 0.5f);
            }
            continue;
        }

        // A cleared dry line makes the first 64 samples after the fault half the input: only
        // the wet half of the mix is there.
        const bool dryRefilling = poison.broken && i >= 4 * block && i < 4 * block + 64;
        const float expected = dryRefilling ? 0.25f : 0.5f;
        ASSERT_FLOAT_EQ (out.left[i], expected) << i;
        ASSERT_FLOAT_EQ (out.right[i], expected) << i;
    }
    const int resetsBefore = engine.runs[3].resetsBefore;
    // The reset comes after the faulty sub-block has been finished, so the fourth run still counts
    // the old number and the fifth is the first with one more.
    EXPECT_EQ (engine.runs[4].resetsBefore, resetsBefore + (poison.broken ? 1 : 0));
    // A single bad sample must not cause further resets later on.
    EXPECT_EQ (engine.count ("reset"), engine.runs[4].resetsBefore);
}

// At half mix, 3e9 reaches the output as about 1.5e9, beyond the limit of 1e9, while 5e8 arrives
// as 2.5e8 and stays within it.
INSTANTIATE_TEST_SUITE_P (Values, BrokenOutput,
                          testing::Values (Poison { std::numeric_limits<double>::quiet_NaN(), true },
                                           Poison { std::numeric_limits<double>::infinity(), true },
                                           Poison { -std::numeric_limits<double>::infinity(), true },
                                           Poison { 3.0e9, true }, Poison { -3.0e9, true }, Poison { 5.0e8, false }));

TEST_F (PathTest, SettingThatIsNotANumberNeverReachesTheHost)
{
    values[mixAt] = std::numeric_limits<float>::quiet_NaN();
    values[outAt] = std::numeric_limits<float>::infinity();
    const auto out = run (ramp (512), ramp (512), 256);
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.left[i]));
        ASSERT_TRUE (std::isfinite (out.right[i]));
    }
}

//==============================================================================
TEST_F (PathTest, FullBypassIsTheLinedUpDrySignalAtUnityGain)
{
    engine.want = 96;
    values[bypassAt] = 1.0f;
    values[mixAt] = 30.0f;
    values[outAt] = -12.0f;
    // Tripling the signal, a 30 percent mix and -12 dB would each be heard if the bypass let any
    // of them through.
    scaleBy (engine, 3.0);
    const auto inL = ramp (500);
    const auto inR = ramp (500, 0.5f);
    const auto out = run (inL, inR, 250);

    for (size_t i = 0; i < inL.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], i < 96 ? 0.0f : inL[i - 96], 1e-6f) << i;
        ASSERT_NEAR (out.right[i], i < 96 ? 0.0f : inR[i - 96], 1e-6f) << i;
    }
}

struct DryGain : PathTest, testing::WithParamInterface<float>
{
};

TEST_P (DryGain, MixZeroIsTheDrySignalWithOutputGain)
{
    // A first block at full mix, then a new prepare: the next block must take MIX 0 at once.
    run (ramp (256), ramp (256), 256);
    engine.prepare (rate, 512, 2);

    values[mixAt] = 0.0f;
    values[outAt] = GetParam();
    scaleBy (engine, -5.0);
    const auto in = ramp (400);
    const auto out = run (in, in, 400);
    // The tolerance below is scaled by this gain, so the check is equally strict at -12 dB, about
    // 0.251, and at 6 dB, about 1.995.
    const double g = dbToGain (GetParam());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (out.left[i], in[i] * g, 1e-6 * g) << i;
}

INSTANTIATE_TEST_SUITE_P (Gains, DryGain, testing::Values (-12.0f, 0.0f, 6.0f));

struct GlideCase
{
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* name;
    int row;
    float from, to;
    // Output over dry for an engine that scales by 0.25 and OUTPUT -6 dB unless the row moves it,
    // given x, the share of the glide done.
    double (*ratio) (double x);
};

void PrintTo (const GlideCase& c, std::ostream* out)
{
    *out << c.name;
}

struct Glides : PathTest, testing::WithParamInterface<GlideCase>
{
};

TEST_P (Glides, SettingsMoveWithA20msTimeConstant)
{
    const auto& c = GetParam();
    values[outAt] = -6.0f;
    // Written after the -6 dB default, so a case that moves the output row sets its own starting
    // value.
    values[c.row] = c.from;
    scaleBy (engine, 0.25);
    // The first block takes these settings at once, which fixes the point where the glide starts.
    run (constant (block, 0.5f), constant (block, 0.5f));

    values[c.row] = c.to;
    const int blocks = 40;
    const auto out = run (constant (blocks * block, 0.5f), constant (blocks * block, 0.5f));
    for (int b = 1; b <= blocks; ++b)
    {
        const double t = b * block / rate;
        // One block is 2.67 ms, so x is 1 - e^(-0.1333) = 0.125 after the first and about 0.995
        // after the fortieth.
        const double x = 1.0 - std::exp (-t / 0.020);
        const auto last = static_cast<size_t> (b * block - 1);
        ASSERT_NEAR (out.left[last] / 0.5, c.ratio (x), 1e-6) << "after " << t * 1000.0 << " ms";
    }

    // Inside a block the glide moves in a straight line.
    const double x1 = 1.0 - glideKeep;
    // Index 63 is the 64th of 128 samples, so half of the first step is done.
    ASSERT_NEAR (out.left[63] / 0.5, c.ratio (x1 * 64.0 / block), 1e-6);
}

const double minus6 = std::pow (10.0, -6.0 / 20.0);

// Bypass moves the wet share and the gain together, so its ratio is a product, rising from 0.25 *
// 0.501 = 0.125 to 1; the other two cases move one factor and hold the other.
INSTANTIATE_TEST_SUITE_P (
    Rows, Glides,
    testing::Values (
        GlideCase { "bypassOn", bypassAt, 0.0f, 1.0f,
                    [] (double x) { return (1.0 - 0.75 * (1.0 - x)) * (minus6 + x * (1.0 - minus6)); } },
        GlideCase { "outputUp", outAt, -6.0f, 0.0f, [] (double x) { return 0.25 * (minus6 + x * (1.0 - minus6)); } },
        GlideCase { "mixDown", mixAt, 100.0f, 0.0f, [] (double x) { return (1.0 - 0.75 * (1.0 - x)) * minus6; } }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST_F (PathTest, GlideTakesTheTargetOnceWithinTolerance)
{
    // Silence in, a loud constant from the engine: the output shows the wet share directly.
    engine.work = [] (double* l, double* r, int n)
    {
        for (int i = 0; i < n; ++i)
            l[i] = r[i] = 1.0e4;
    };
    run (constant (block, 0.0f), constant (block, 0.0f));
    values[mixAt] = 0.0f;

    // The wet share falls by e^(-128/960) per block and drops below 1e-5 in block 87.
    const auto out = run (constant (90 * block, 0.0f), constant (90 * block, 0.0f));
    const auto endOf = [] (int b) { return static_cast<size_t> (b * block - 1); };
    // After 86 blocks the share is e^(-11.47), about 1.05e-5, which the factor of 1e4 turns into a
    // visible 0.105.
    EXPECT_NEAR (out.left[endOf (86)], 1.0e4 * std::pow (glideKeep, 86), 1e-3);
    EXPECT_GT (out.left[endOf (86)], 0.1f);
    // Exactly zero: once the share is close enough, the target itself is taken, so the glide does
    // not trail on for ever.
    EXPECT_EQ (out.left[endOf (87)], 0.0f);
    EXPECT_EQ (out.left[endOf (90)], 0.0f);
}

TEST_F (PathTest, RunSeesTheBypassWeightAtTheStartOfItsBlock)
{
    run (constant (block, 0.1f), constant (block, 0.1f));
    // The row works as a switch: 0.51 already means fully on, so the weight heads for 1 and not
    // for 0.51.
    values[bypassAt] = 0.51f;
    run (constant (2 * block, 0.1f), constant (2 * block, 0.1f));

    ASSERT_EQ (engine.runs.size(), 3u);
    // The bypass is already on in this block, but the weight handed to the engine is the one from
    // before the first step; the next run sees 0.125.
    EXPECT_EQ (engine.runs[1].byp, 0.0);
    EXPECT_NEAR (engine.runs[2].byp, 1.0 - glideKeep, 1e-12);
}
} // namespace
} // namespace qw::fx::test
