/*
 * Checks the filter mathematics under the engine in three layers: the coefficients that design
 * computes, the section memory that turns them into samples, and the slide that carries one design
 * over into the next. Responses are mostly read straight from the coefficients at chosen
 * frequencies; DetectorGain runs a real sine through the sections as a cross-check. The slide
 * tests share one call order: follow at the start of a block, at for its samples, settle before
 * the next block.
 */
#include "ReferenceEngine.h"
#include "Rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
using deess::Design;
using deess::test::pi;
using deess::test::step;

// 1/√2 in amplitude is half the power, about −3 dB.
constexpr double halfPower = 0.70710678118654752;

// The edges lie half the width, in octaves, to either side of the frequency: 6500 Hz with width
// 1.2 gives 6500 · 2^−0.6 = 4288.4 and 6500 · 2^0.6 = 9852.2.
struct DesignCase
{
    double frequency, width, fs;
    double lower, upperInForce; // upper edge after the 20 kHz cap and the 0.45 fs limit
};

void PrintTo (const DesignCase& c, std::ostream* out)
{
    *out << c.frequency << " Hz, width " << c.width << ", at " << c.fs << " Hz";
}

class DesignEdges : public testing::TestWithParam<DesignCase>
{
};

// Every section of this family reads exactly its Q at its own frequency, so 1/√2 marks the edge.
TEST_P (DesignEdges, SectionsSitAtTheBandEdges)
{
    const auto c = GetParam();
    const auto edges = deess::bandEdges (c.frequency, c.width);
    EXPECT_NEAR (edges.lower, c.lower, 0.05);

    const auto d = deess::design (c.frequency, c.width, c.fs);
    // The detector's high-pass is two sections in a row, so their magnitudes multiply. Neither has
    // to read 1/√2 alone; the product does.
    const double detectorHigh = qw::fx::magnitude (deess::test::sectionOf (d, deess::place::h1), c.lower, c.fs)
        * qw::fx::magnitude (deess::test::sectionOf (d, deess::place::h2), c.lower, c.fs);
    EXPECT_NEAR (detectorHigh, halfPower, 1e-4);
    EXPECT_NEAR (qw::fx::magnitude (deess::test::sectionOf (d, deess::place::lp), c.upperInForce, c.fs), halfPower,
                 1e-4);
    // These are single sections. The crossover runs each one twice, so at the lower edge each band
    // is at half amplitude and the two add up to one.
    EXPECT_NEAR (qw::fx::magnitude (deess::test::sectionOf (d, deess::place::lo), c.lower, c.fs), halfPower, 1e-4);
    EXPECT_NEAR (qw::fx::magnitude (deess::test::sectionOf (d, deess::place::hi), c.lower, c.fs), halfPower, 1e-4);
}

// 12000 Hz with width 3 would reach 33941 Hz, which brings in both limits: at 44100 Hz the 0.45 fs
// limit of 19845 is the lower one, at 48000 Hz it is 21600 and the 20 kHz cap decides.
INSTANTIATE_TEST_SUITE_P (Bands, DesignEdges,
                          testing::Values (DesignCase { 6500.0, 1.2, 48000.0, 4288.4, 9852.2 },
                                           DesignCase { 6500.0, 1.2, 44100.0, 4288.4, 9852.2 },
                                           DesignCase { 12000.0, 3.0, 44100.0, 4242.6, 19845.0 },
                                           DesignCase { 12000.0, 3.0, 48000.0, 4242.6, 20000.0 },
                                           DesignCase { 2000.0, 3.0, 48000.0, 707.1, 5656.9 },
                                           DesignCase { 2000.0, 0.3, 96000.0, 1802.5, 2219.1 }));

// bandEdges gets no sample rate, so the 0.45 fs limit can't show in its result; the cap is a plain
// constant and is compared exactly.
TEST (BandEdges, UpperEdgeStopsAtTwentyKilohertz)
{
    EXPECT_NEAR (deess::bandEdges (6500.0, 1.2).upper, 9852.2, 0.05);
    EXPECT_DOUBLE_EQ (deess::bandEdges (12000.0, 3.0).upper, 20000.0);
}

// The expected Q follows from the width w in octaves as √(2^w) / (2^w − 1): for w = 3 that is
// 2.828 / 7 = 0.404.
struct QCase
{
    double width, q, tolerance;
};

void PrintTo (const QCase& c, std::ostream* out)
{
    *out << "width " << c.width;
}

class BellQ : public testing::TestWithParam<QCase>
{
};

// The bell's Q is read back from the designed band-pass (b0 = α / (1 + α), α = sin ω / 2Q).
TEST_P (BellQ, FollowsTheWidth)
{
    const auto c = GetParam();
    EXPECT_NEAR (deess::bellQ (c.width), c.q, c.tolerance);

    const double fs = 48000.0, f = 3000.0;
    const auto d = deess::design (f, c.width, fs);
    const double b0 = d[deess::place::bp];
    // Solves b0 = α / (1 + α) for α. With width 1.2 at 3000 Hz, b0 is about 0.141 and α about
    // 0.164, and sin ω = 0.3827 then gives Q = 1.168.
    const double alpha = b0 / (1.0 - b0);
    EXPECT_NEAR (std::sin (2.0 * pi * f / fs) / (2.0 * alpha), c.q, c.tolerance);
    EXPECT_NEAR (qw::fx::magnitude (deess::test::sectionOf (d, deess::place::bp), f, fs), 1.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (Widths, BellQ,
                          testing::Values (QCase { 1.2, 1.168, 0.001 }, QCase { 0.3, 4.80, 0.005 },
                                           QCase { 3.0, 0.404, 0.001 }));

TEST (Design, AtLowRatesBellAndNormSitAtTheLimit)
{
    // 12000 Hz lies above the Nyquist frequency of 11025 Hz, so the design has to move to 0.45 ·
    // 22050 = 9922.5 Hz to stay usable.
    const double fs = 22050.0, limit = 9922.5;
    const auto d = deess::design (12000.0, 1.2, fs);
    const auto bell = deess::test::sectionOf (d, deess::place::bp);
    EXPECT_NEAR (qw::fx::magnitude (bell, limit, fs), 1.0, 1e-9);
    // A clear drop just below the limit shows that the bell really peaks there and isn't merely
    // flat.
    EXPECT_LT (qw::fx::magnitude (bell, limit * 0.9, fs), 0.99);

    EXPECT_NEAR (deess::test::detectorGain (d, limit, fs), 1.0, 1e-12);
}

struct GainCase
{
    double frequency, width, fs;
};

void PrintTo (const GainCase& c, std::ostream* out)
{
    *out << c.frequency << " Hz, width " << c.width << ", at " << c.fs << " Hz";
}

class DetectorGain : public testing::TestWithParam<GainCase>
{
};

// A steady sine at FREQUENCY (or at 0.45 fs above it) leaves the detector as loud as it came in.
TEST_P (DetectorGain, SineAtTheFrequencyPassesAtUnity)
{
    const auto c = GetParam();
    const auto d = deess::design (c.frequency, c.width, c.fs);
    // The same limit as in the design: a 12000 Hz case at 22050 Hz has to be measured at 9922.5
    // Hz, where its norm was taken.
    const double f = std::min (c.frequency, 0.45 * c.fs);

    deess::SectionMemory m1, m2, m3;
    // The first 0.2 s are left out of the sum, so that the filters' start-up doesn't count.
    const int length = (int) (0.4 * c.fs), settle = (int) (0.2 * c.fs);
    double sum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double x = 0.7 * std::sin (2.0 * pi * f * i / c.fs);
        // The innermost call runs first: h1, then h2, then lp, and the norm last, as in
        // ReferenceEngine::run. Each section needs a memory of its own.
        const double y = step (m3, d.data() + deess::place::lp,
                               step (m2, d.data() + deess::place::h2, step (m1, d.data() + deess::place::h1, x)))
            * d[deess::place::norm];
        if (i >= settle)
            sum += y * y;
    }
    // The mean square of a sine is half its squared amplitude, hence the 2. The measured 0.2 s
    // hold whole or half periods (1300 periods at 6500 Hz), so no partial one skews the mean.
    EXPECT_NEAR (std::sqrt (2.0 * sum / (length - settle)), 0.7, 0.7e-3);
}

INSTANTIATE_TEST_SUITE_P (Designs, DetectorGain,
                          testing::Values (GainCase { 6500.0, 1.2, 44100.0 }, GainCase { 6500.0, 1.2, 48000.0 },
                                           GainCase { 2000.0, 0.3, 48000.0 }, GainCase { 2000.0, 3.0, 96000.0 },
                                           GainCase { 12000.0, 3.0, 48000.0 }, GainCase { 12000.0, 3.0, 22050.0 },
                                           GainCase { 12000.0, 0.3, 192000.0 }));

class Crossover : public testing::TestWithParam<GainCase>
{
};

// The two bands of the crossover are in phase and add up to a flat all-pass.
TEST_P (Crossover, BandsSumToUnitMagnitudeEverywhere)
{
    const auto c = GetParam();
    const auto d = deess::design (c.frequency, c.width, c.fs);
    const auto low = deess::test::sectionOf (d, deess::place::lo), high = deess::test::sectionOf (d, deess::place::hi);
    // Steps of 7 %, about a tenth of an octave, up to the Nyquist frequency.
    for (double f = 10.0; f < 0.5 * c.fs; f *= 1.07)
    {
        const auto l = deess::test::responseOf (low, f, c.fs), h = deess::test::responseOf (high, f, c.fs);
        // Squared because each band passes its section twice.
        const auto lowBand = l * l, highBand = h * h;
        EXPECT_NEAR (std::abs (lowBand + highBand), 1.0, 1e-9) << f;
        // Magnitudes add up to the magnitude of the sum only when both bands have the same phase,
        // so this check together with the one above proves them in phase.
        EXPECT_NEAR (std::abs (lowBand) + std::abs (highBand), 1.0, 1e-9) << f;
    }
}

INSTANTIATE_TEST_SUITE_P (Designs, Crossover,
                          testing::Values (GainCase { 6500.0, 1.2, 44100.0 }, GainCase { 2000.0, 3.0, 48000.0 },
                                           GainCase { 12000.0, 0.3, 96000.0 }, GainCase { 12000.0, 3.0, 22050.0 }));

// The values 1e-21 and 1e-19 enclose the size below which a number is cleared; 1e12 shows that
// large finite numbers are left alone.
struct CleanCase
{
    double in, out;
};

void PrintTo (const CleanCase& c, std::ostream* out)
{
    *out << c.in << " becomes " << c.out;
}

class MemoryClean : public testing::TestWithParam<CleanCase>
{
};

TEST_P (MemoryClean, BrokenOrTinyNumbersBecomeZero)
{
    const auto c = GetParam();
    // All four fields get the same value, so a field that clean() misses is noticed.
    deess::SectionMemory m { c.in, c.in, c.in, c.in };
    m.clean();
    EXPECT_EQ (m.x1, c.out);
    EXPECT_EQ (m.x2, c.out);
    EXPECT_EQ (m.y1, c.out);
    EXPECT_EQ (m.y2, c.out);
}

INSTANTIATE_TEST_SUITE_P (Values, MemoryClean,
                          testing::Values (CleanCase { std::numeric_limits<double>::quiet_NaN(), 0.0 },
                                           CleanCase { std::numeric_limits<double>::infinity(), 0.0 },
                                           CleanCase { -std::numeric_limits<double>::infinity(), 0.0 },
                                           CleanCase { 1e-21, 0.0 }, CleanCase { -3e-25, 0.0 },
                                           CleanCase { 1e-19, 1e-19 }, CleanCase { -2.5, -2.5 },
                                           CleanCase { 1e12, 1e12 }));

// Recomputes the output from the full history, while step has only its memory. The first outputs
// are 0.5, then −0.25 + 0.3 · 0.5 = −0.1. The zeros at the end let the feedback ring on alone.
TEST (SectionMemory, StepIsTheDirectFormOneDifferenceEquation)
{
    const double c[5] = { 0.5, -0.25, 0.125, -0.3, 0.2 };
    const std::vector<double> x { 1.0, 0.0, -2.0, 0.5, 3.0, 0.0, 0.0 };
    deess::SectionMemory m;
    std::vector<double> y;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // Before the first sample the history counts as zero, which is what a new memory must hold
        // too.
        const double xi1 = i >= 1 ? x[i - 1] : 0.0, xi2 = i >= 2 ? x[i - 2] : 0.0;
        const double yi1 = i >= 1 ? y[i - 1] : 0.0, yi2 = i >= 2 ? y[i - 2] : 0.0;
        y.push_back (c[0] * x[i] + c[1] * xi1 + c[2] * xi2 - c[3] * yi1 - c[4] * yi2);
        EXPECT_DOUBLE_EQ (step (m, c, x[i]), y.back()) << i;
    }
    // The feedback is still ringing here, so an exact zero for zero input needs all of the memory
    // to be emptied.
    m.clear();
    EXPECT_EQ (step (m, c, 0.0), 0.0);
}

// Each test gets a new fixture and so a slide of its own; n is the block length passed to at().
class SlideTest : public testing::Test
{
protected:
    static constexpr double fs = 48000.0;
    static constexpr int n = 128;
    deess::Slide slide;
};

TEST_F (SlideTest, FirstDesignTakesEffectAtOnce)
{
    slide.forget();
    EXPECT_TRUE (slide.follow (std::log (6500.0), 1.2, fs));
    EXPECT_FALSE (slide.sliding());
    // The slide is given the logarithm of the frequency. Going through log and exp here as well
    // repeats its rounding, which the exact comparisons below rely on.
    const auto expected = deess::design (std::exp (std::log (6500.0)), 1.2, fs);
    for (int i : { 0, 63, n - 1 })
        for (int k = 0; k < deess::designSize; ++k)
            EXPECT_EQ (slide.at (i, n)[k], expected[(size_t) k]);
    EXPECT_EQ (slide.previous(), slide.current());
}

TEST_F (SlideTest, MovedFrequencySlidesAcrossOneBlockThenHolds)
{
    slide.forget();
    slide.follow (std::log (6500.0), 1.2, fs);
    slide.settle();
    // A copy, since the next follow() replaces the current design.
    const auto was = slide.current();

    const double lf = std::log (7000.0);
    EXPECT_TRUE (slide.follow (lf, 1.2, fs));
    EXPECT_TRUE (slide.sliding());
    const auto now = deess::design (std::exp (lf), 1.2, fs);
    EXPECT_EQ (slide.current(), now);

    for (int i = 0; i < n; ++i)
    {
        // The slide counts from one: the first sample has already moved 1/128 of the way and the
        // last arrives at t = 1.
        const double t = (double) (i + 1) / n;
        const double* c = slide.at (i, n);
        for (int k = 0; k < deess::designSize; ++k)
            EXPECT_NEAR (c[k], was[(size_t) k] + (now[(size_t) k] - was[(size_t) k]) * t,
                         1e-15 * (1.0 + std::abs (now[(size_t) k])));
    }
    // Exact, where the loop above allows rounding: was + (now − was) can miss now by a last bit,
    // and the next block starts from now.
    for (int k = 0; k < deess::designSize; ++k)
        EXPECT_EQ (slide.at (n - 1, n)[k], now[(size_t) k]);
    EXPECT_NE (slide.at (0, n)[deess::place::norm], now[deess::place::norm]);

    slide.settle();
    // settle() makes the new design the starting point, so following the same settings again
    // reports no change and every sample gets the settled design.
    EXPECT_EQ (slide.previous(), now);
    EXPECT_FALSE (slide.follow (lf, 1.2, fs));
    EXPECT_FALSE (slide.sliding());
    EXPECT_EQ (slide.at (0, n)[deess::place::h1], now[deess::place::h1]);
}

// The frequency is unchanged here, so a slide that compared the frequency alone would keep the old
// design.
TEST_F (SlideTest, WidthAloneRedesigns)
{
    slide.forget();
    slide.follow (std::log (6500.0), 1.2, fs);
    slide.settle();
    EXPECT_TRUE (slide.follow (std::log (6500.0), 1.3, fs));
    EXPECT_EQ (slide.current(), deess::design (std::exp (std::log (6500.0)), 1.3, fs));
}

// Unlike a first design, there is an earlier one to slide from; forget() must keep 6500 Hz from
// gliding into 3000 Hz.
TEST_F (SlideTest, ForgetStartsWithoutASlide)
{
    slide.follow (std::log (6500.0), 1.2, fs);
    slide.settle();
    slide.forget();
    EXPECT_TRUE (slide.follow (std::log (3000.0), 0.5, fs));
    EXPECT_FALSE (slide.sliding());
    EXPECT_EQ (slide.previous(), slide.current());
}
} // namespace
