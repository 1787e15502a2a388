/*
 * Feeds the full de-esser engine signals whose correct reading or reduction can be worked out by
 * hand, and checks the RunningMax sliding maximum against a direct search. A typical test builds a
 * value list, prepares an engine, processes samples and reads the detector level and the reduction
 * in dB from the report. Others divide output by input to get the gain at single samples. The
 * engine carries its state from one process() call to the next, so a signal can be fed in pieces;
 * a report() whose result is dropped separates the settling stretch from the measured one.
 */
#include "Rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
using namespace deess::test;
using deess::Index;
using qw::test::sine;

// ---------------------------------------------------------------------------------------------

class HoldSpan : public testing::TestWithParam<int>
{
};

// The window is the current value and the span values before it. With span 88 the click at 100 is
// given out from sample 100 to 188 and is gone at 189.
TEST_P (HoldSpan, AClickIsHeldForSpanPlusOneSamples)
{
    const int span = GetParam();
    // resize() comes first and sets the room, then begin() picks the span within it. The largest
    // span tested is 510 in a room of 512.
    deess::RunningMax hold;
    hold.resize (512);
    hold.begin (span);
    std::vector<double> out;
    for (int i = 0; i < 1200; ++i)
        out.push_back (hold.push (deess::both (i == 100 ? 5.0 : 0.0))[0]);

    for (int i = 0; i < 1200; ++i)
        EXPECT_EQ (out[(size_t) i], i >= 100 && i <= 100 + span ? 5.0 : 0.0) << i;
}

INSTANTIATE_TEST_SUITE_P (Spans, HoldSpan, testing::Values (1, 2, 88, 441, 510));

// Checks the running result against a plain search of the same window on random values, with a new
// RunningMax for each span.
TEST (Hold, IsTheMaximumOfTheLastSpanPlusOneValues)
{
    const auto values = qw::test::noise (1.0, 6000, 5);
    for (const int span : { 1, 7, 37, 62 })
    {
        deess::RunningMax hold;
        hold.resize (64);
        hold.begin (span);
        for (size_t i = 0; i < values.size(); ++i)
        {
            // The second lane holds the values negated, so its maximum is the minimum.
            const auto pushed = hold.push (deess::Pair { values[i], -values[i] });
            // The window is cut off at the first value while fewer than span + 1 have arrived.
            // With span 7, value 3 looks at 0 to 3, and value 10 looks at 3 to 10, which is eight
            // values.
            const auto first = values.begin() + (long) (i >= (size_t) span ? i - (size_t) span : 0);
            const auto last = values.begin() + (long) i + 1;
            ASSERT_EQ (pushed[0], *std::max_element (first, last)) << span << " " << i;
            ASSERT_EQ (-pushed[1], *std::min_element (first, last)) << span << " " << i;
        }
    }
}

// ---------------------------------------------------------------------------------------------

/*  A click in the band over a quiet low tone, which the detector ignores: in Wideband the output
    divided by the delayed input is the gain in force at every sample. */
struct ClickRun
{
    // Latency in samples, as prepare() returned it; the click leaves at click + lat.
    int lat;
    std::vector<double> reduction; // dB in force at each output sample, NaN where the input is too quiet
    // The input is already delayed by the latency, so both arrays can be read at the same index.
    Samples in, out;
};

constexpr int click = 9600;

ClickRun clickThrough (float look)
{
    // The first 960 samples, 20 ms, are faded in so that the tone's own start does not set off the
    // detector before the click does.
    Samples x = sine (200.0, 0.05, fs48, 19200);
    for (size_t i = 0; i < 960; ++i)
        x[i] *= (float) (i / 960.0);
    x[click] += 4.0f;

    ClickRun r;
    deess::Engine engine;
    auto v = with (absolute (-30.0f, 24.0f, valueOf (deess::Mode::wideband)), Index::look, look);
    r.lat = prepare (engine, fs48, v);
    r.in = delayed (x, r.lat);
    r.out = process (engine, v, x).left;
    // Dividing by an input close to zero would give meaningless gains. Such samples are entered as
    // NaN rather than left out, so that the index stays the sample number.
    for (size_t i = 0; i < x.size(); ++i)
        r.reduction.push_back (std::abs (r.in[i]) > 1e-3 ? -20.0 * std::log10 (r.out[i] / r.in[i])
                                                         : std::numeric_limits<double>::quiet_NaN());
    return r;
}

TEST (LookAhead, ReductionIsInPlaceBeforeTheDelayedClickLeaves)
{
    const auto ahead = clickThrough (2.0f);
    ASSERT_EQ (ahead.lat, 96);

    // Untouched until the detector sees the click, lat samples before it leaves.
    for (int i = 2000; i < click; ++i)
        ASSERT_EQ (ahead.out[(size_t) i], ahead.in[(size_t) i]) << i;
    // The detector sees the click at sample 9600 while the click itself leaves at 9696, so the
    // quiet tone is already being turned down here.
    EXPECT_LT (std::abs (ahead.out[click]), std::abs (ahead.in[click]));

    double most = 0.0;
    for (int i = click; i < click + 4000; ++i)
        if (! std::isnan (ahead.reduction[(size_t) i]))
            most = std::max (most, ahead.reduction[(size_t) i]);
    // The look-ahead of 96 samples is four times the attack's time constant of half a millisecond.
    // After four time constants a one-pole attack has covered 1 - exp(-4), about 98 %, hence the
    // demand for more than 90 %.
    const double atExit = ahead.reduction[(size_t) (click + ahead.lat)];
    EXPECT_GT (most, 10.0);
    EXPECT_GT (atExit, 0.9 * most);

    // Without look-ahead the click leaves while the attack has barely begun.
    const auto late = clickThrough (0.0f);
    ASSERT_EQ (late.lat, 0);
    EXPECT_LT (late.reduction[click], 0.2 * atExit);
}

// ---------------------------------------------------------------------------------------------

struct KneeCase
{
    double reading;
    float range;
    double asked;
};

void PrintTo (const KneeCase& c, std::ostream* out)
{
    *out << "reading " << c.reading << " dB, range " << c.range << " dB";
}

class Knee : public testing::TestWithParam<KneeCase>
{
};

// THRESHOLD -14 dB: a 4 dB knee of over²/8, then dB for dB less 2, limited to RANGE.
TEST_P (Knee, SteadySineAtTheFrequencyIsReducedByTheAskedAmount)
{
    const auto c = GetParam();
    deess::Engine engine;
    const auto v = absolute (-14.0f, c.range, valueOf (deess::Mode::splitBand));
    prepare (engine, fs48, v);
    // The amplitude is chosen so that the detector should read the wanted level. The first 12800
    // samples let it settle, and the report after them is dropped, so the checked one covers the
    // remaining 6400.
    const auto x = sine (6500.0, sineFor (c.reading), fs48, 19200);
    process (engine, v, Samples (x.begin(), x.begin() + 12800));
    report (engine);
    process (engine, v, Samples (x.begin() + 12800, x.end()));
    const auto r = report (engine);

    EXPECT_NEAR (number (r, "redL"), c.asked, 0.1);
    EXPECT_NEAR (number (r, "redR"), c.asked, 0.1);
    EXPECT_NEAR (number (r, "det"), c.reading, 0.15);
    EXPECT_NEAR (number (r, "reduction"), c.asked, 0.1);
}

// The knee starts at the threshold. Reading -12 is 2 dB over and gives 4/8 = 0.5. Reading -10 is 4
// over, where both branches meet at 2. Reading -4 is 10 over and gives 8, or 6 where the range
// stops it. Reading 0 gives 14 - 2 = 12.
INSTANTIATE_TEST_SUITE_P (Readings, Knee,
                          testing::Values (KneeCase { -16.0, 24.0f, 0.0 }, KneeCase { -12.0, 24.0f, 0.5 },
                                           KneeCase { -10.0, 24.0f, 2.0 }, KneeCase { -4.0, 24.0f, 8.0 },
                                           KneeCase { -4.0, 6.0f, 6.0 }, KneeCase { 0.0, 24.0f, 12.0 }));

// ---------------------------------------------------------------------------------------------

struct LinkCase
{
    float link;
    double left, right;
};

void PrintTo (const LinkCase& c, std::ostream* out)
{
    *out << "link " << c.link << " %";
}

class StereoLink : public testing::TestWithParam<LinkCase>
{
};

TEST_P (StereoLink, QuietChannelTakesItsShareOfTheLouderOne)
{
    const auto c = GetParam();
    deess::Engine engine;
    const auto v = with (absolute (-14.0f, 24.0f, valueOf (deess::Mode::splitBand)), Index::link, c.link);
    prepare (engine, fs48, v);
    // The right channel is silent and would ask for nothing, so whatever reduction it reports
    // comes through the link.
    process (engine, v, sine (6500.0, sineFor (-4.0), fs48, 14400), Samples (14400, 0.0f));
    const auto r = report (engine);
    EXPECT_NEAR (number (r, "redL"), c.left, 0.1);
    EXPECT_NEAR (number (r, "redR"), c.right, 0.1);
}

// The left channel reads 10 dB over the threshold and asks for 8 dB. The right takes the link's
// percentage of that in dB, so 25 % gives 2 dB.
INSTANTIATE_TEST_SUITE_P (Links, StereoLink,
                          testing::Values (LinkCase { 100.0f, 8.0, 8.0 }, LinkCase { 0.0f, 8.0, 0.0 },
                                           LinkCase { 50.0f, 8.0, 4.0 }, LinkCase { 25.0f, 8.0, 2.0 }));

// ---------------------------------------------------------------------------------------------

struct SilenceCase
{
    float thr;
    double asked;
};

void PrintTo (const SilenceCase& c, std::ostream* out)
{
    *out << "thr " << c.thr << " dB";
}

class RelativeSilence : public testing::TestWithParam<SilenceCase>
{
};

// Silence reads -120 dB on both levels; the relative reading then falls to -50 dB.
TEST_P (RelativeSilence, ReadsMinusFiftyDecibels)
{
    const auto c = GetParam();
    deess::Engine engine;
    // The range is raised to 24 dB so that it does not cap the 8 dB expected in the last case.
    auto v = with (with (defaults(), Index::thr, c.thr), Index::range, 24.0f);
    prepare (engine, fs48, v);
    process (engine, v, Samples (9600, 0.0f));
    const auto r = report (engine);
    EXPECT_NEAR (number (r, "det"), -50.0, 1e-4);
    EXPECT_NEAR (number (r, "redL"), c.asked, 1e-3);
}

// The fixed reading of -50 dB is held against different thresholds: -49 is not reached, -52 is
// passed by 2 dB for 4/8 = 0.5, and -60 by 10 dB for 10 - 2 = 8.
INSTANTIATE_TEST_SUITE_P (Thresholds, RelativeSilence,
                          testing::Values (SilenceCase { -14.0f, 0.0 }, SilenceCase { -49.0f, 0.0 },
                                           SilenceCase { -52.0f, 0.5 }, SilenceCase { -60.0f, 8.0 }));

struct QuietCase
{
    double level, reading;
};

void PrintTo (const QuietCase& c, std::ostream* out)
{
    *out << c.level << " dB";
}

class RelativeQuiet : public testing::TestWithParam<QuietCase>
{
};

// Nothing but sibilance reads 0 dB, until below -70 dB the reading falls away with the level.
TEST_P (RelativeQuiet, InBandSineReadsZeroUntilItIsVeryQuiet)
{
    const auto c = GetParam();
    deess::Engine engine;
    const auto v = defaults();
    prepare (engine, fs48, v);
    const auto x = sine (6500.0, sineFor (c.level), fs48, 14400);
    // The onset is kept out of the result: 9600 samples run first and their report is dropped.
    process (engine, v, Samples (x.begin(), x.begin() + 9600));
    report (engine);
    process (engine, v, Samples (x.begin() + 9600, x.end()));
    EXPECT_NEAR (number (report (engine), "det"), c.reading, 0.15);
}

// The expected reading is the level plus 70, limited to 0: -75 gives -5 and -90 gives -20. The
// same rule takes silence at -120 to the -50 of the test before.
INSTANTIATE_TEST_SUITE_P (Levels, RelativeQuiet,
                          testing::Values (QuietCase { -20.0, 0.0 }, QuietCase { -65.0, 0.0 },
                                           QuietCase { -75.0, -5.0 }, QuietCase { -90.0, -20.0 }));

struct DetectCase
{
    float value;
    double silenceReads;
};

void PrintTo (const DetectCase& c, std::ostream* out)
{
    *out << "detect " << c.value;
}

class DetectValue : public testing::TestWithParam<DetectCase>
{
};

// Silence reads -50 dB relative, -120 dB absolute.
TEST_P (DetectValue, RoundsTiesToEvenAndOnlyZeroIsRelative)
{
    // Silence tells the two modes apart without a tone, because their readings lie 70 dB from each
    // other.
    const auto c = GetParam();
    deess::Engine engine;
    const auto v = with (defaults(), Index::detect, c.value);
    prepare (engine, fs48, v);
    process (engine, v, Samples (4800, 0.0f));
    EXPECT_NEAR (number (report (engine), "det"), c.silenceReads, 1e-3);
}

// The case 0.5 settles the rounding: ties to even give 0 and the relative mode, while rounding
// halves upward would give 1 and read -120. Values beyond 1, such as 7, still count as absolute.
INSTANTIATE_TEST_SUITE_P (Values, DetectValue,
                          testing::Values (DetectCase { 0.0f, -50.0 }, DetectCase { 0.4f, -50.0 },
                                           DetectCase { 0.5f, -50.0 }, DetectCase { -0.4f, -50.0 },
                                           DetectCase { 0.6f, -120.0 }, DetectCase { 1.0f, -120.0 },
                                           DetectCase { 1.5f, -120.0 }, DetectCase { 7.0f, -120.0 }));

// ---------------------------------------------------------------------------------------------

struct GlideCase
{
    Index setting;
    float from, to;
    double reading;
};

void PrintTo (const GlideCase& c, std::ostream* out)
{
    *out << deess::settings()[(size_t) c.setting].id << " from " << c.from << " to " << c.to;
}

class Glide : public testing::TestWithParam<GlideCase>
{
};

TEST_P (Glide, ThresholdAndRangeMoveWithATwentyMillisecondTimeConstant)
{
    const auto c = GetParam();
    deess::Engine engine;
    auto v = with (absolute (-14.0f, 24.0f, valueOf (deess::Mode::splitBand)), c.setting, c.from);
    prepare (engine, fs48, v);
    // 9600 samples at the old value, then 3840 for the glide, which is four time constants of 960
    // samples.
    const auto x = sine (6500.0, sineFor (c.reading), fs48, 9600 + 4 * 960);
    process (engine, v, Samples (x.begin(), x.begin() + 9600));
    // The starting value must ask for nothing at all: a threshold of 0 lies above the reading of
    // -4, and a range of 0 allows no reduction.
    ASSERT_EQ (number (report (engine), "redL"), 0.0);

    v[c.setting] = c.to;
    int done = 0;
    for (const int t : { 512, 1024, 2048, 3840 })
    {
        process (engine, v, Samples (x.begin() + 9600 + done, x.begin() + 9600 + t));
        done = t;
        auto now = v;
        // The weight is taken at t - 1, the last sample processed so far. With a weight of 0.5 the
        // threshold stands at -7, the reading of -4 is 3 over, and 9/8 = 1.125 dB is asked.
        now[c.setting] = (float) (c.from + (c.to - c.from) * glideWeight (t - 1, 0.0));
        const double over = c.reading - now[Index::thr];
        const double asked =
            std::min ((double) now[Index::range], over <= 0.0 ? 0.0 : (over < 4.0 ? over * over / 8.0 : over - 2.0));
        EXPECT_NEAR (number (report (engine), "redL"), asked, 0.2) << t;
    }
}

// In the range case the reading lies 14 dB over the threshold and asks for 12 dB, more than the
// final range of 8, so the moving range alone sets the reduction throughout.
INSTANTIATE_TEST_SUITE_P (Settings, Glide,
                          testing::Values (GlideCase { Index::thr, 0.0f, -14.0f, -4.0 },
                                           GlideCase { Index::range, 0.0f, 8.0f, 0.0 }));

// The tone stays at 6500 Hz while the detector's band moves up to it from 2000 Hz, so the reading
// at any moment reveals where the band stands.
TEST (FrequencyGlide, MovesOnALogarithmicScale)
{
    deess::Engine engine;
    auto v = absolute (0.0f, 8.0f, valueOf (deess::Mode::splitBand));
    v[Index::freq] = 2000.0f;
    prepare (engine, fs48, v);
    const auto x = sine (6500.0, 0.5, fs48, 9600 + 3 * 960);
    process (engine, v, Samples (x.begin(), x.begin() + 9600));
    report (engine);

    v[Index::freq] = 6500.0f;
    int done = 0;
    for (const int t : { 1024, 1920, 2880 })
    {
        // The stretch is split 128 samples before its end and the report in between is dropped.
        // The reading then covers just those last samples, while the band is near the frequency
        // computed for t - 1.
        process (engine, v, Samples (x.begin() + 9600 + done, x.begin() + 9600 + t - 128));
        report (engine);
        process (engine, v, Samples (x.begin() + 9600 + t - 128, x.begin() + 9600 + t));
        done = t;

        // Interpolates the logarithm: halfway from 2000 to 6500 Hz is about 3606 Hz, where a
        // linear glide would stand at 4250 Hz.
        const double f = std::exp (std::log (2000.0) + std::log (6500.0 / 2000.0) * glideWeight (t - 1, 0.0));
        const double gain = detectorGain (deess::design (f, (double) v[Index::width], fs48), 6500.0, fs48);
        // The detector's reading is expressed as a sine's amplitude, so the tone of 0.5 passed
        // with gain 1 would read about -6 dB.
        EXPECT_NEAR (number (report (engine), "det"), 20.0 * std::log10 (0.5 * gain), 0.4) << t;
    }
}

// ---------------------------------------------------------------------------------------------

/*  The left channel carries an in-band burst, the right only a steady offset that the detector
    ignores; fully linked, the right channel's output over its input is the gain at every sample. */
struct GainProbe
{
    // In samples at 48 kHz: the burst lasts from 4800 to 19200, 300 ms, and leaves 52800 samples
    // for the release.
    static constexpr int length = 72000, on = 4800, off = 19200;
    Samples offset, out;
    int lat = 0;

    GainProbe (float look, float release)
    {
        Samples burst ((size_t) length, 0.0f);
        offset.assign ((size_t) length, 0.1f);
        const auto tone = sine (6500.0, 0.5, fs48, off - on);
        std::copy (tone.begin(), tone.end(), burst.begin() + on);
        // The offset rises over 50 ms along a raised cosine. A sudden step would hold energy in
        // the band and trigger the detector.
        for (int i = 0; i < 2400; ++i)
            offset[(size_t) i] = (float) (0.1 * (0.5 - 0.5 * std::cos (pi * i / 2400.0)));

        deess::Engine engine;
        // The threshold is so low that the burst asks for far more than the range allows, so the
        // reduction settles at the full 6 dB whatever the exact reading.
        auto v = with (with (absolute (-60.0f, 6.0f, valueOf (deess::Mode::wideband)), Index::look, look), Index::rel,
                       release);
        lat = prepare (engine, fs48, v);
        // The offset is constant once it has risen, so reduction() can divide by the undelayed
        // offset even when the engine has latency.
        out = process (engine, v, burst, offset).right;
    }

    // dB in force at output sample i, once the offset has settled.
    double reduction (int i) const { return -20.0 * std::log10 ((double) out[(size_t) i] / offset[(size_t) i]); }
};

class AttackRelease : public testing::TestWithParam<float>
{
};

TEST_P (AttackRelease, FollowHalfAMillisecondAndTheReleaseTime)
{
    const float release = GetParam();
    const GainProbe probe (0.0f, release);
    ASSERT_EQ (probe.lat, 0);

    // Gives the first index whose reduction passes the test, or the length of the run if none
    // does.
    auto firstFrom = [&] (int from, auto test)
    {
        for (int i = from; i < GainProbe::length; ++i)
            if (test (probe.reduction (i)))
                return i;
        return GainProbe::length;
    };

    // Before the burst the output must equal the input bit for bit, which needs a gain of exactly
    // 1.
    for (int i = 2400; i < GainProbe::on; ++i)
        ASSERT_EQ (probe.out[(size_t) i], probe.offset[(size_t) i]) << i;

    const int started = firstFrom (GainProbe::on, [] (double r) { return r > 1e-6; });
    // One time constant covers 1 - 1/e of the way, about 3.79 of 6 dB. Half a millisecond is 24
    // samples, counted from the first visible reduction.
    const int risen = firstFrom (GainProbe::on, [] (double r) { return r >= 6.0 * (1.0 - std::exp (-1.0)); });
    EXPECT_LT (started, GainProbe::on + 4);
    EXPECT_NEAR (risen - started, 0.0005 * fs48, 2.0);

    // The release is timed between 3 dB and 3/e, about 1.10 dB, which is one time constant of an
    // exponential wherever it is measured. Starting the clock at the end of the burst would add
    // the time the detector takes to fall. For 60 ms the distance is 2880 samples.
    const int half = firstFrom (GainProbe::off, [] (double r) { return r <= 3.0; });
    const int fallen = firstFrom (half, [] (double r) { return r <= 3.0 * std::exp (-1.0); });
    EXPECT_NEAR (fallen - half, release * fs48 / 1000.0, 0.01 * release * fs48 / 1000.0 + 1.0);
}

// The run is long enough for the slowest case: from 6 to 1.10 dB takes ln 2 + 1, about 1.69 time
// constants, or some 40600 samples at 500 ms.
INSTANTIATE_TEST_SUITE_P (Releases, AttackRelease, testing::Values (10.0f, 60.0f, 500.0f));

class HoldRelease : public testing::TestWithParam<float>
{
};

/*  The side chain does not depend on the look-ahead, and a held reduction lets go exactly W + 1
    samples after the last sample that asked for it: once the burst has ended, the gain with a
    look-ahead is the gain without one, exactly W samples later. */
TEST_P (HoldRelease, LetsGoTheLookAheadLater)
{
    const GainProbe held (GetParam(), 60.0f), direct (0.0f, 60.0f);
    ASSERT_GT (held.lat, 0);
    // The first samples compared lie before the burst's end in the direct run. With 10 ms, or 480
    // samples, the direct index starts at 18720, where the reduction has long settled.
    for (int i = GainProbe::off; i < GainProbe::length; ++i)
        ASSERT_EQ (held.out[(size_t) i], direct.out[(size_t) (i - held.lat)]) << i;
    // These two checks give the comparison its meaning: the reduction really was in force at the
    // end of the burst and really has let go by the end of the run.
    EXPECT_NEAR (direct.reduction (GainProbe::off - 1), 6.0, 1e-5);
    EXPECT_LT (direct.reduction (GainProbe::length - 1 - held.lat), 0.01);
}

INSTANTIATE_TEST_SUITE_P (LookAheads, HoldRelease, testing::Values (0.5f, 2.0f, 10.0f));

// A loud tone well below the band, faded in over 10 ms, reads about 50 dB down from the start.
TEST (RelativeLevel, FollowsARisingSignalAtOnce)
{
    deess::Engine engine;
    const auto v = defaults();
    prepare (engine, fs48, v);
    Samples x (4800, 0.0f);
    auto tone = sine (1000.0, 0.5, fs48, 4800);
    for (size_t i = 0; i < 480; ++i)
        tone[i] *= (float) (0.5 - 0.5 * std::cos (pi * (double) i / 480.0));
    // 100 ms of silence come first, so both levels start from the bottom and have to rise
    // together.
    x.insert (x.end(), tone.begin(), tone.end());
    process (engine, v, x);
    const auto r = report (engine);
    // One report covers the whole run, onset included. If the whole signal's level lagged behind
    // the band's, the reading would jump up during the fade-in.
    EXPECT_LT (number (r, "det"), -45.0);
    EXPECT_EQ (number (r, "reduction"), 0.0);
}

/*  After a loud vowel-like tone stops, a quiet sibilant is read against the whole signal's level,
    which falls with a 50 ms time constant toward the sibilant's own. */
class RelativeFall : public testing::TestWithParam<double>
{
};

TEST_P (RelativeFall, WholeSignalLevelFallsWithFiftyMilliseconds)
{
    const double after = GetParam();
    // The report 480 samples, 10 ms, after the change of tone is dropped, which keeps the
    // transition out of the result. The shortest case ends after 1200 samples, so there is still
    // something to measure.
    const int stop = 9600, settle = stop + 480, end = stop + (int) (after * fs48);
    auto x = sine (1000.0, 0.5, fs48, stop);
    const auto sibilant = sine (6500.0, 0.05, fs48, end - stop);
    x.insert (x.end(), sibilant.begin(), sibilant.end());

    deess::Engine engine;
    // A relative reading does not go above 0 dB, so this threshold asks for no reduction.
    const auto v = with (defaults(), Index::thr, 0.0f);
    prepare (engine, fs48, v);
    process (engine, v, Samples (x.begin(), x.begin() + settle));
    report (engine);
    process (engine, v, Samples (x.begin() + settle, x.end()));

    // The whole signal's level has followed the peaks of the tone's 1 ms mean square, whose
    // ripple at twice the tone's frequency is that of a one-pole smoother.
    const double aDet = 1.0 - std::exp (-1.0 / (0.001 * fs48));
    const double twice = 2.0 * 2.0 * pi * 1000.0 / fs48;
    // The size of the smoother's response at 2000 Hz, about 0.08. The square of a sine swings
    // around its mean by the mean itself, so the smoothed value peaks at the mean times 1 plus
    // this ripple.
    const double ripple = aDet / std::abs (1.0 - (1.0 - aDet) * std::polar (1.0, -twice));
    const double band = 0.05 * 0.05 / 2.0, vowel = 0.5 * 0.5 / 2.0 * (1.0 + ripple);
    // For 50 ms: band is 0.00125 and vowel about 0.135, so whole is about 0.0504 and the expected
    // reading about -16.1 dB. These are powers, hence the factor 10 below.
    const double whole = band + (vowel - band) * std::exp (-after / 0.05);
    EXPECT_NEAR (number (report (engine), "det"), 10.0 * std::log10 (band / whole), 0.15);
}

INSTANTIATE_TEST_SUITE_P (Times, RelativeFall, testing::Values (0.025, 0.05, 0.1, 0.2));

// Where the detector passes more than the whole signal, the relative reading stays at 0 dB.
TEST (RelativeLevel, NeverReadsAboveZero)
{
    const double fs = 22050.0;
    // Makes sure the case is a real one: with a detector gain above 1.2 the band's level exceeds
    // the whole signal's by over 1.5 dB, so an unlimited reading would be positive.
    ASSERT_GT (detectorGain (deess::design (12000.0, 3.0, fs), 7000.0, fs), 1.2);

    deess::Engine engine;
    const auto v = with (with (defaults(), Index::freq, 12000.0f), Index::width, 3.0f);
    prepare (engine, fs, v);
    process (engine, v, sine (7000.0, 0.5, fs, 8820));
    EXPECT_EQ (number (report (engine), "det"), 0.0);
}

// During the bypass glide the frame blends in the untouched signal handed back, itself the
} // namespace
