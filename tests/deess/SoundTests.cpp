/*
 * Drives deess::Engine with impulses, sines and a synthetic voice, and compares what comes out
 * with values worked out beforehand. A set of values goes into prepare() and again into each
 * process() call, so a test changes a setting by editing the set between two calls; what is
 * listened to travels separately, through handleMessage(). An engine keeps filter memories, gain
 * and fades from call to call, so runs that are to be compared each get a fresh one. Where no
 * reduction is due the comparison is bit for bit; elsewhere it waits for the gain to settle and
 * allows a small tolerance.
 */
#include "Rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using namespace deess::test;
using deess::Index;
using qw::test::sine;

// ---------------------------------------------------------------------------------------------

struct LatencyCase
{
    double fs;
    float look;
    // The look-ahead in samples, fs · look / 1000, rounded with ties to even: 45000 Hz and 0.5 ms
    // give 22.5, which becomes 22, while 47000 Hz gives 23.5, which becomes 24.
    int samples;
};

void PrintTo (const LatencyCase& c, std::ostream* out)
{
    *out << c.fs << " Hz, look-ahead " << c.look << " ms";
}

class Latency : public testing::TestWithParam<LatencyCase>
{
};

TEST_P (Latency, IsTheLookAheadRoundedTiesToEvenAndDelaysTheSound)
{
    const auto c = GetParam();
    deess::Engine engine;
    // With the threshold at 0 dB the impulse of 0.5 causes no reduction, so the output must equal
    // the shifted input exactly, without a tolerance.
    const auto v = with (absolute (0.0f, 8.0f, valueOf (deess::Mode::wideband)), Index::look, c.look);
    EXPECT_EQ (prepare (engine, c.fs, v), c.samples);
    EXPECT_EQ (engine.latency(), c.samples);

    Samples x (2000, 0.0f);
    x[500] = 0.5f;
    const auto out = process (engine, v, x);
    EXPECT_EQ (out.left, delayed (x, c.samples));
    EXPECT_EQ (out.right, delayed (x, c.samples));
}

INSTANTIATE_TEST_SUITE_P (LookAheads, Latency,
                          testing::Values (LatencyCase { 44100.0, 2.0f, 88 }, LatencyCase { 48000.0, 2.0f, 96 },
                                           LatencyCase { 44100.0, 10.0f, 441 }, LatencyCase { 45000.0, 0.5f, 22 },
                                           LatencyCase { 47000.0, 0.5f, 24 }, LatencyCase { 48000.0, 0.0f, 0 },
                                           LatencyCase { 96000.0, 10.0f, 960 }, LatencyCase { 192000.0, 10.0f, 1920 }));

// ---------------------------------------------------------------------------------------------

struct CutCase
{
    float thr, range;
    // The peak of the sine fed in, and the share of the delayed input expected back, 1 - g.
    double amplitude, factor;
};

void PrintTo (const CutCase& c, std::ostream* out)
{
    *out << "thr " << c.thr << " dB, range " << c.range << " dB, amplitude " << c.amplitude;
}

class ListenCut : public testing::TestWithParam<CutCase>
{
};

// In Wideband what is taken away from x is x·(1 - g).
TEST_P (ListenCut, OutputsWhatIsRemoved)
{
    const auto c = GetParam();
    deess::Engine engine;
    const auto v = absolute (c.thr, c.range, valueOf (deess::Mode::wideband));
    const int lat = prepare (engine, fs48, v);
    // Sent before any audio has run, so it must hold from the first sample: the case without
    // reduction demands silence from index 0. A change made between two process() calls fades
    // instead, as CrossFade checks.
    engine.handleMessage (setMessage ("listen", "cut"));
    const auto x = sine (6500.0, c.amplitude, fs48, 14400);
    const auto out = process (engine, v, x);
    const auto in = delayed (x, lat);
    // The first 200 ms (9600 samples at 48 kHz) are left out, as the gain is still moving towards
    // its final reduction there.
    for (size_t i = 9600; i < x.size(); ++i)
    {
        ASSERT_NEAR (out.left[i], in[i] * c.factor, 1e-5) << i;
        ASSERT_NEAR (out.right[i], in[i] * c.factor, 1e-5) << i;
    }
    if (c.factor == 0.0)
    {
        // Without reduction g is exactly 1, so x·(1 - g) has to be exactly zero, also during the
        // start that the loop above skips.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (out.left[i], 0.0f) << i;
    }
}

// The first case stays below its threshold and removes nothing. The others are driven far enough
// to reach the full range: 6 dB gives g = 0.501 and a factor of 0.499, 12 dB gives g = 0.251 and a
// factor of 0.749.
INSTANTIATE_TEST_SUITE_P (Reductions, ListenCut,
                          testing::Values (CutCase { 0.0f, 8.0f, 0.5, 0.0 },
                                           CutCase { -14.0f, 6.0f, 1.0, 1.0 - std::pow (10.0, -6.0 / 20.0) },
                                           CutCase { -14.0f, 12.0f, 1.0, 1.0 - std::pow (10.0, -12.0 / 20.0) }));

struct BandCase
{
    // The amplitude is the one expected at the output; the input sine has 0.5 in both cases. The
    // tone at 6500 Hz passes the band whole, the one at 200 Hz must vanish to within 0.002.
    double frequency, amplitude;
};

void PrintTo (const BandCase& c, std::ostream* out)
{
    *out << c.frequency << " Hz";
}

class ListenBand : public testing::TestWithParam<BandCase>
{
};

TEST_P (ListenBand, OutputsTheSideChainBandWhateverMixSays)
{
    const auto c = GetParam();
    const auto x = sine (c.frequency, 0.5, fs48, 14400);
    Samples outputs[2];
    // One run with mix at 0 and one at 100, each on its own engine so that nothing carries over.
    // Were the band signal blended with the input by mix, the two outputs would differ.
    for (int k = 0; k < 2; ++k)
    {
        deess::Engine engine;
        const auto v = with (defaults(), Index::mix, k == 0 ? 0.0f : 100.0f);
        prepare (engine, fs48, v);
        engine.handleMessage (setMessage ("listen", "band"));
        outputs[k] = process (engine, v, x).left;
    }
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR (outputs[0][i], outputs[1][i], 1e-7) << i;
    EXPECT_NEAR (amplitude (outputs[1], 9600, x.size()), c.amplitude, 2e-3);
}

INSTANTIATE_TEST_SUITE_P (Frequencies, ListenBand, testing::Values (BandCase { 6500.0, 0.5 }, BandCase { 200.0, 0.0 }));

TEST (ListenBand, IsTheLiveInputNotTheDelayedOne)
{
    deess::Engine engine;
    const auto v = defaults();
    // The 96 samples of latency are what tells the two signals apart: the band of the delayed
    // input could not respond to the impulse at 1000 before sample 1096.
    ASSERT_EQ (prepare (engine, fs48, v), 96);
    engine.handleMessage (setMessage ("listen", "band"));
    Samples x (2000, 0.0f);
    x[1000] = 1.0f;
    const auto out = process (engine, v, x).left;
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ (out[i], 0.0f) << i;
    // The filter must respond in the very sample the impulse arrives in, and the loop above has
    // shown that nothing came earlier.
    EXPECT_NE (out[1000], 0.0f);
}

enum class Heard
{
    sound,
    cut,
    band
};

struct MessageCase
{
    // Handed to the engine in this order before any audio, so a later message can override an
    // earlier one.
    std::vector<juce::var> messages;
    Heard heard;
};

void PrintTo (const MessageCase& c, std::ostream* out)
{
    for (const auto& m : c.messages)
        *out << juce::JSON::toString (m, true) << " ";
    *out << "hears " << (c.heard == Heard::sound ? "sound" : c.heard == Heard::cut ? "cut" : "band");
}

class ListenMessage : public testing::TestWithParam<MessageCase>
{
};

TEST_P (ListenMessage, SelectsWhatIsHeard)
{
    const auto c = GetParam();
    deess::Engine engine;
    // The tone of 0.5 stays under the 0 dB threshold, which makes the three choices easy to tell
    // apart: the sound is the delayed input bit for bit, the cut is exact silence, and the band is
    // neither.
    const auto v = absolute (0.0f, 8.0f, valueOf (deess::Mode::wideband));
    const int lat = prepare (engine, fs48, v);
    for (const auto& m : c.messages)
        engine.handleMessage (m);

    const auto x = sine (6500.0, 0.5, fs48, 9600);
    const auto out = process (engine, v, x).left;
    const auto in = delayed (x, lat);
    const bool asInput = out == in;
    const bool silent = std::all_of (out.begin(), out.end(), [] (float s) { return s == 0.0f; });
    EXPECT_EQ (asInput, c.heard == Heard::sound);
    EXPECT_EQ (silent, c.heard == Heard::cut);
    // Being neither the input nor silence is not enough for the band: the 6500 Hz tone must also
    // come through at its full amplitude.
    if (c.heard == Heard::band)
    {
        EXPECT_NEAR (amplitude (out, 4800, x.size()), 0.5, 2e-3);
    }
}

// Key and value must match exactly, including case and type, or the message leaves the normal
// sound in place. The last two cases show that the latest valid message wins, and that "off"
// returns to the sound.
INSTANTIATE_TEST_SUITE_P (
    Messages, ListenMessage,
    testing::Values (MessageCase { { setMessage ("listen", "cut") }, Heard::cut },
                     MessageCase { { setMessage ("listen", "band") }, Heard::band },
                     MessageCase { { setMessage ("listen", "Cut") }, Heard::sound },
                     MessageCase { { setMessage ("Listen", "cut") }, Heard::sound },
                     MessageCase { { setMessage ("listen", 1) }, Heard::sound },
                     MessageCase { { setMessage ("thr", "cut") }, Heard::sound },
                     MessageCase { { setMessage ("listen", "cut", "other") }, Heard::sound },
                     MessageCase { { setMessage ("listen", "cut"), setMessage ("listen", "off") }, Heard::sound },
                     MessageCase { { setMessage ("listen", "band"), setMessage ("listen", "cut") }, Heard::cut }));

// ---------------------------------------------------------------------------------------------

/*  Everything but the weight being faded is the same in the three runs, and the output is linear
    in that weight, so the share of the new output in the switched run is the weight itself. */
struct FadeCase
{
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    // Both take the engine and the values because a mode is switched by writing to the values and
    // a listen choice by a message; each case uses just one of the two.
    std::function<void (deess::Engine&, Values&)> before, after;
};

void PrintTo (const FadeCase& c, std::ostream* out)
{
    *out << c.name;
}

class CrossFade : public testing::TestWithParam<FadeCase>
{
};

TEST_P (CrossFade, FollowsATwentyMillisecondTimeConstant)
{
    const auto c = GetParam();
    // The switch comes at 200 ms, when the gain has settled, and leaves 400 ms, or twenty time
    // constants, for the fade to finish.
    const int length = 28800, at = 9600;
    const auto x = sum (sine (500.0, 0.3, fs48, length), sine (6500.0, 0.3, fs48, length, 1.0));

    // The first flag picks the setting the engine starts with, the second says whether the new one
    // is applied at the switch. All three runs are split at the same sample, so they differ in
    // nothing but the setting.
    auto runWith = [&] (bool switchBefore, bool switchAfter)
    {
        deess::Engine engine;
        auto v = absolute (-30.0f, 12.0f, valueOf (deess::Mode::wideband));
        prepare (engine, fs48, v);
        (switchBefore ? c.after : c.before) (engine, v);
        auto first = process (engine, v, Samples (x.begin(), x.begin() + at)).left;
        if (switchAfter)
            c.after (engine, v);
        const auto second = process (engine, v, Samples (x.begin() + at, x.end())).left;
        first.insert (first.end(), second.begin(), second.end());
        return first;
    };

    const auto from = runWith (false, false), to = runWith (true, true), switched = runWith (false, true);

    // The new setting may not reach back: up to the switch the output is bit for bit that of the
    // run that never switched.
    for (int i = 0; i < at; ++i)
        ASSERT_EQ (switched[(size_t) i], from[(size_t) i]) << i;

    const double tau = 0.02 * fs48;

    // Least-squares share of the new output over 32 samples, and what the weights predict for it.
    auto share = [&] (int centre, bool predicted)
    {
        double num = 0.0, den = 0.0;
        for (int i = centre - 16; i < centre + 16; ++i)
        {
            const double d = to[(size_t) i] - from[(size_t) i];
            // Projects the change onto d, the difference between the two settings. The prediction
            // passes through the same weighted average, so the curve's bend inside the window
            // cancels out and 1e-4 is enough, while the plain exponential below needs 5e-3. The
            // two settings must sound different here, or den would be zero.
            num += (predicted ? glideWeight (i - at, 1e-4) * d : switched[(size_t) i] - from[(size_t) i]) * d;
            den += d * d;
        }
        return num / den;
    };

    for (const double taus : { 0.5, 1.0, 2.0, 5.0 })
    {
        // One time constant is 960 samples, so for taus = 1 the window is centred on sample 10560
        // and the share should be 1 - 1/e, about 0.632.
        const int centre = at + (int) (taus * tau);
        EXPECT_NEAR (share (centre, false), share (centre, true), 1e-4) << taus;
        EXPECT_NEAR (share (centre, false), 1.0 - std::exp (-taus), 5e-3) << taus;
    }
    EXPECT_GT (share (at + (int) (8.0 * tau), false), 0.999);

    // After 9.5 time constants an exponential has about 7.5e-5 left, less than the 1e-4 allowed;
    // 0.6 is the most the two tones of 0.3 can add up to.
    for (int i = at + (int) (9.5 * tau); i < length; ++i)
        ASSERT_NEAR (switched[(size_t) i], to[(size_t) i], 1e-4 * 0.6) << i;
}

INSTANTIATE_TEST_SUITE_P (
    Switches, CrossFade,
    testing::Values (
        FadeCase { "WidebandToSplitBand",
                   [] (deess::Engine&, Values& v) { v[Index::mode] = valueOf (deess::Mode::wideband); },
                   [] (deess::Engine&, Values& v) { v[Index::mode] = valueOf (deess::Mode::splitBand); } },
        FadeCase { "SplitBandToBell",
                   [] (deess::Engine&, Values& v) { v[Index::mode] = valueOf (deess::Mode::splitBand); },
                   [] (deess::Engine&, Values& v) { v[Index::mode] = valueOf (deess::Mode::dynamicBell); } },
        FadeCase { "ListenCutOn", [] (deess::Engine& e, Values&) { e.handleMessage (setMessage ("listen", "off")); },
                   [] (deess::Engine& e, Values&) { e.handleMessage (setMessage ("listen", "cut")); } },
        FadeCase { "ListenBandOn", [] (deess::Engine& e, Values&) { e.handleMessage (setMessage ("listen", "off")); },
                   [] (deess::Engine& e, Values&) { e.handleMessage (setMessage ("listen", "band")); } }),
    [] (const testing::TestParamInfo<FadeCase>& param) { return std::string (param.param.name); });

/*  A loud trigger at FREQUENCY holds the reduction at RANGE (6 dB); a quiet probe tone at 500 Hz
    shows what each mode does below the band. Expected factors come from the designed sections. */
struct ModeGainCase
{
    float mode;
    const char* name;
};

void PrintTo (const ModeGainCase& c, std::ostream* out)
{
    *out << c.name;
}

class ModeGain : public testing::TestWithParam<ModeGainCase>
{
};

// Correlates with a single complex exponential; the factor 2 makes up for a real sine having half
// its amplitude at the negative frequency. The range must hold whole cycles of every tone present,
// or they leak into each other: the 9600 samples used here hold 1300 cycles of 6500 Hz and 100 of
// 500 Hz.
double toneAmplitude (const Samples& y, double f, size_t begin, size_t end)
{
    std::complex<double> sum;
    for (size_t i = begin; i < end; ++i)
        sum += (double) y[i] * std::polar (1.0, -2.0 * pi * f * (double) i / fs48);
    return 2.0 * std::abs (sum) / (double) (end - begin);
}

TEST_P (ModeGain, EachModeTurnsDownItsOwnPart)
{
    const auto c = GetParam();
    const int length = 24000;
    const auto x = sum (sine (6500.0, 1.0, fs48, length), sine (500.0, 0.1, fs48, length));
    deess::Engine engine;
    const auto v = absolute (-14.0f, 6.0f, c.mode);
    prepare (engine, fs48, v);
    const auto out = process (engine, v, x).left;

    const double g = std::pow (10.0, -6.0 / 20.0);
    const auto d = deess::design (6500.0, (double) v[Index::width], fs48);
    // The gain a mode should give at f once the reduction is full. The responses are added as
    // complex numbers before the magnitude is taken, since their phases matter. Split band passes
    // each section twice, hence the squares, and scales only the high part; the bell subtracts (1
    // - g) of the band, which leaves g where bp is 1 and 1 where bp is 0.
    auto factor = [&] (double f)
    {
        const auto lo = responseOf (sectionOf (d, deess::place::lo), f, fs48),
                   hi = responseOf (sectionOf (d, deess::place::hi), f, fs48);
        const auto bp = responseOf (sectionOf (d, deess::place::bp), f, fs48);
        if (c.mode == valueOf (deess::Mode::splitBand))
            return std::abs (lo * lo + g * hi * hi);
        if (c.mode == valueOf (deess::Mode::dynamicBell))
            return std::abs (1.0 - (1.0 - g) * bp);
        return g;
    };

    for (const double f : { 6500.0, 500.0 })
    {
        // The tolerance scales with the tone's own amplitude, so the quiet probe is held to the
        // same relative error as the loud trigger.
        const double a = f == 500.0 ? 0.1 : 1.0;
        EXPECT_NEAR (toneAmplitude (out, f, 14400, 24000), a * factor (f), 2e-3 * a) << f;
    }
    // Wideband turns the probe down by the full reduction; the other two leave it almost alone.
    EXPECT_EQ (factor (500.0) < 0.6, c.mode == valueOf (deess::Mode::wideband));
}

INSTANTIATE_TEST_SUITE_P (Modes, ModeGain,
                          testing::Values (ModeGainCase { 0.0f, "Wideband" }, ModeGainCase { 1.0f, "SplitBand" },
                                           ModeGainCase { 2.0f, "DynamicBell" }),
                          [] (const testing::TestParamInfo<ModeGainCase>& param)
                          { return std::string (param.param.name); });

struct ModeCase
{
    float value;
    // The index in canonical of the mode this value must sound like.
    int reads;
};

void PrintTo (const ModeCase& c, std::ostream* out)
{
    *out << c.value << " reads " << c.reads;
}

class ModeValue : public testing::TestWithParam<ModeCase>
{
};

// Builds a new engine for every call, so two calls that end up in the same mode give identical
// samples and can be compared exactly.
Samples modeOutput (float mode)
{
    const auto x = sum (sine (500.0, 0.3, fs48, 9600), sine (6500.0, 0.3, fs48, 9600, 1.0));
    deess::Engine engine;
    const auto v = absolute (-30.0f, 12.0f, mode);
    prepare (engine, fs48, v);
    return process (engine, v, x).left;
}

TEST_P (ModeValue, RoundsToTheNearestModeTiesToEven)
{
    const auto c = GetParam();
    const Samples canonical[3] = { modeOutput (0.0f), modeOutput (1.0f), modeOutput (2.0f) };
    // The three modes must differ on this signal, otherwise matching one of them would not show
    // which mode was chosen.
    ASSERT_NE (canonical[0], canonical[1]);
    ASSERT_NE (canonical[1], canonical[2]);
    ASSERT_NE (canonical[0], canonical[2]);
    EXPECT_EQ (modeOutput (c.value), canonical[c.reads]);
}

// Ties go to the even neighbour: 0.5 reads as 0, while 1.5 and 2.5 both read as 2. Values outside
// the modes fall back to 0, so 3.0 is not held at the highest mode.
INSTANTIATE_TEST_SUITE_P (Values, ModeValue,
                          testing::Values (ModeCase { 1.5f, 2 }, ModeCase { 0.5f, 0 }, ModeCase { 2.5f, 2 },
                                           ModeCase { 0.6f, 1 }, ModeCase { 1.4f, 1 }, ModeCase { 3.0f, 0 },
                                           ModeCase { -1.0f, 0 }));

// all-pass copy moving to the true input: out = A + b²·(x − A) with A the Split band output.
TEST (Bypass, GlideBlendsFromTheProcessedToTheTrueInput)
{
    const int length = 28800, at = 9600;
    const auto x = sum (sine (500.0, 0.3, fs48, length), sine (6500.0, 0.3, fs48, length, 1.0));
    auto v = absolute (0.0f, 8.0f, valueOf (deess::Mode::splitBand));

    // Never bypassed, this engine supplies A for the whole length. The 0 dB threshold keeps the
    // reduction out, so A differs from the input only by what the band split does to it.
    deess::Engine steady;
    const int lat = prepare (steady, fs48, v);
    const auto processed = process (steady, v, x).left;

    deess::Engine engine;
    prepare (engine, fs48, v);
    auto out = process (engine, v, Samples (x.begin(), x.begin() + at)).left;
    v[Index::bypass] = 1.0f;
    const auto rest = process (engine, v, Samples (x.begin() + at, x.end())).left;
    out.insert (out.end(), rest.begin(), rest.end());

    const auto in = delayed (x, lat);
    for (int i = 0; i < length; ++i)
    {
        // Before the switch the index is negative and the weight must be zero, which leaves A
        // alone. One time constant after it b is about 0.632, so b² has brought the output only
        // 0.4 of the way to the input.
        const double b = glideWeight (i - at, 1e-5);
        const double expected = processed[(size_t) i] + b * b * (in[(size_t) i] - processed[(size_t) i]);
        ASSERT_NEAR (out[(size_t) i], expected, 1e-6) << i;
    }
    // The glide has to end, not just come close: the last sample must equal the input exactly.
    EXPECT_EQ (out.back(), in.back());
}

TEST (Bypass, HandsBackTheDelayedInputWhileTheDetectorKeepsWorking)
{
    const auto voice = qw::test::sibilantVoice (44100.0, 1.2);
    deess::Engine engine;
    // Bypass is on from the start, so there is no glide and the output can be compared exactly
    // from the first sample.
    const auto v = with (defaults(), Index::bypass, 1.0f);
    const int lat = prepare (engine, 44100.0, v);
    ASSERT_EQ (lat, 88);
    const auto out = process (engine, v, voice.samples);
    EXPECT_EQ (out.left, delayed (voice.samples, lat));
    EXPECT_EQ (out.right, delayed (voice.samples, lat));
    // The reduction is still measured and reported although none of it is heard.
    EXPECT_GT (number (report (engine), "reduction"), 5.0);
}

// ---------------------------------------------------------------------------------------------

/*  Keeps out a filter memory that stays broken after one bad value: one sub-block is fed a NaN
    inside the engine and its broken output is hidden from the frame, so only the engine's own
    end-of-block cleaning can bring the following sub-blocks back. */
class PoisonedEngine : public deess::Engine
{
public:
    // Counted from zero, so with 128 samples per sub-block the bad value falls within samples 2560
    // to 2687.
    int poisonBlock = 20;
    int blocks = 0;
    // Set when a value that is not finite comes out of any sub-block other than the poisoned one.
    bool brokenLater = false;

protected:
    void run (double* left, double* right, int n) override
    {
        // Counts every call, so an instance poisons one sub-block in its whole life and must not
        // be reused for a second run.
        const bool poison = blocks++ == poisonBlock;
        if (poison)
        {
            const double nan = std::numeric_limits<double>::quiet_NaN();
            left[n / 2] = right[n / 2] = nan;
            // The dry signal is poisoned as well, so that filters fed from either signal take in
            // the bad value.
            dryL[(size_t) n / 2] = dryR[(size_t) n / 2] = nan;
        }

        deess::Engine::run (left, right, n);

        for (int i = 0; i < n; ++i)
        {
            for (double* s : { &left[i], &right[i], &dryL[(size_t) i], &dryR[(size_t) i] })
            {
                if (std::isfinite (*s))
                    continue;
                // Only the output samples are replaced, after the engine has run; whatever its
                // filters remember is left as it is.
                if (poison)
                    *s = 0.0;
                else
                    brokenLater = true;
            }
        }
    }
};

// On every path the processor runs: each keeps and guards its memories its own way.
TEST (Guards, ANaNInTheFilterMemoriesIsClearedBeforeTheNextSubBlock)
{
    const auto x = sum (sine (500.0, 0.3, fs48, 48000), sine (6500.0, 0.3, fs48, 48000, 1.0));
    const auto v = absolute (-30.0f, 12.0f, valueOf (deess::Mode::splitBand));

    for (const auto path : deess::Engine::allPaths)
    {
        // Paths this processor cannot execute are skipped.
        if (! deess::Engine::canRun (path))
            continue;
        SCOPED_TRACE (deess::Engine::nameOf (path));
        PoisonedEngine poisoned;
        poisoned.usePath (path);
        prepare (poisoned, fs48, v);
        // Makes sure the engine runs the path asked for; otherwise one path could be tested twice
        // under two names.
        ASSERT_EQ (poisoned.path(), path);
        const auto hit = process (poisoned, v, x).left;
        // 48000 samples in sub-blocks of 128 make 375 calls, which confirms the size that the
        // sample ranges below rely on.
        EXPECT_EQ (poisoned.blocks, 375);
        EXPECT_FALSE (poisoned.brokenLater);

        deess::Engine clean;
        clean.usePath (path);
        prepare (clean, fs48, v);
        const auto reference = process (clean, v, x).left;
        // Up to the poisoned sub-block the two engines must agree bit for bit.
        for (size_t i = 0; i < 128 * 20; ++i)
            ASSERT_EQ (hit[i], reference[i]) << i;
        // Cleared memories have to fill again, so the comparison resumes only about 450 ms after
        // the bad value, and with a tolerance.
        for (size_t i = 24000; i < x.size(); ++i)
            ASSERT_NEAR (hit[i], reference[i], 1e-6) << i;
    }
}
} // namespace
