/*
 * Checks the filter design function and the function that measures a design's gain at a frequency.
 * A design is an array of coefficients scaled so that a0 is 1, with b0 at place 0, a1 at 3 and a2
 * at 4. Tables of cases test gains known from theory and the limits on frequency and Q; two single
 * tests check the coefficients against their formulas and the measurement beyond Nyquist.
 */
#include <QwFx/Biquad.h>

#include <gtest/gtest.h>

#include <cmath>

namespace qw::fx
{
namespace
{
// One over the square root of two: the Q of a low- or high-pass without a peak, whose gain at the
// corner is then this same number, about -3 dB.
constexpr double halfPower = 0.70710678118654752;

struct Point
{
    const char* name;
    // A plain number rather than FilterType, so that the table can also hold values such as 9 and
    // -1. 0 is low-pass, 1 high-pass, 2 band-pass.
    int type;
    double f, q, fs, gainDb;
    // The frequency at which the gain is measured, apart from f, the one the filter is designed
    // for; the expected gain is a factor, not dB.
    double probe;
    double expected;
};

void PrintTo (const Point& c, std::ostream* out)
{
    *out << c.name;
}

struct Responses : testing::TestWithParam<Point>
{
};

TEST_P (Responses, MagnitudeAtKnownPoints)
{
    const auto& c = GetParam();
    const auto section = biquad (static_cast<FilterType> (c.type), c.f, c.q, c.fs, c.gainDb);
    EXPECT_NEAR (magnitude (section, c.probe, c.fs), c.expected, 1e-9);
}

// Decibels as factors: 6 dB is about 1.995 and -9 dB about 0.355.
const double plus6 = std::pow (10.0, 6.0 / 20.0);
const double minus9 = std::pow (10.0, -9.0 / 20.0);

// The shelf lifts the top and leaves DC at 1. At its corner it has half its gain in dB, hence the
// square root: 3 of the 6 dB, about 1.413. Type numbers outside 0 to 2 must fall through to the
// shelf.
INSTANTIATE_TEST_SUITE_P (Designs, Responses,
                          testing::Values (
                              // At the corner a low- or high-pass of this design has a gain equal to its Q.
                              Point { "lowPassCorner", 0, 1000.0, halfPower, 48000.0, 0.0, 1000.0, halfPower },
                              Point { "lowPassCornerQ2", 0, 3000.0, 2.0, 44100.0, 0.0, 3000.0, 2.0 },
                              Point { "lowPassDc", 0, 1000.0, halfPower, 48000.0, 0.0, 0.0, 1.0 },
                              Point { "lowPassNyquist", 0, 1000.0, halfPower, 48000.0, 0.0, 24000.0, 0.0 },
                              Point { "highPassCorner", 1, 5000.0, halfPower, 48000.0, 0.0, 5000.0, halfPower },
                              Point { "highPassNyquist", 1, 5000.0, halfPower, 48000.0, 0.0, 24000.0, 1.0 },
                              Point { "highPassDc", 1, 5000.0, halfPower, 48000.0, 0.0, 0.0, 0.0 },
                              Point { "bandPassCentre", 2, 6000.0, 1.4, 48000.0, 0.0, 6000.0, 1.0 },
                              Point { "bandPassCentreWide", 2, 800.0, 0.3, 96000.0, 0.0, 800.0, 1.0 },
                              Point { "bandPassDc", 2, 6000.0, 1.4, 48000.0, 0.0, 0.0, 0.0 },
                              Point { "bandPassNyquist", 2, 6000.0, 1.4, 48000.0, 0.0, 24000.0, 0.0 },
                              Point { "shelfNyquist", 3, 4000.0, halfPower, 48000.0, 6.0, 24000.0, plus6 },
                              Point { "shelfDc", 3, 4000.0, halfPower, 48000.0, 6.0, 0.0, 1.0 },
                              Point { "shelfCorner", 3, 4000.0, halfPower, 48000.0, 6.0, 4000.0, std::sqrt (plus6) },
                              Point { "shelfCutNyquist", 3, 2000.0, 1.0, 44100.0, -9.0, 22050.0, minus9 },
                              Point { "anyOtherTypeIsAShelf", 9, 4000.0, halfPower, 48000.0, 6.0, 24000.0, plus6 },
                              Point { "negativeTypeIsAShelf", -1, 4000.0, halfPower, 48000.0, 6.0, 24000.0, plus6 }),
                          [] (const auto& row) { return std::string (row.param.name); });

struct Clamp
{
    const char* name;
    int type;
    double f, q, fs;
    // The values inside the limits that must give the same coefficients as f and q.
    double sameF, sameQ;
};

void PrintTo (const Clamp& c, std::ostream* out)
{
    *out << c.name;
}

struct Clamping : testing::TestWithParam<Clamp>
{
};

TEST_P (Clamping, OutOfRangeFrequencyAndQAreLimited)
{
    const auto& c = GetParam();
    // The 3 dB matter to the shelf case alone; the other types have no gain setting.
    const auto clamped = biquad (static_cast<FilterType> (c.type), c.f, c.q, c.fs, 3.0);
    const auto reference = biquad (static_cast<FilterType> (c.type), c.sameF, c.sameQ, c.fs, 3.0);
    for (size_t i = 0; i < clamped.size(); ++i)
        EXPECT_DOUBLE_EQ (clamped[i], reference[i]) << "coefficient " << i;

    // A limited design is still stable: both poles inside the unit circle.
    EXPECT_LT (std::abs (clamped[4]), 1.0);
    // Together with the line above this is the full stability test for a second-order section:
    // |a2| < 1 and |a1| < 1 + a2.
    EXPECT_LT (std::abs (clamped[3]), 1.0 + clamped[4]);
}

// Frequency is held between 5 Hz and 0.45 of the sample rate (48000 gives 21600, 44100 gives
// 19845), and Q to at least 0.05. Without the limits a negative Q, or a frequency between Nyquist
// and the sample rate, would make alpha negative and a2 = (1 - alpha) / (1 + alpha) larger than 1
// in size, which is unstable.
INSTANTIATE_TEST_SUITE_P (Limits, Clamping,
                          testing::Values (Clamp { "lowFrequency", 0, 1.0, 0.7, 48000.0, 5.0, 0.7 },
                                           Clamp { "zeroFrequency", 2, 0.0, 0.7, 48000.0, 5.0, 0.7 },
                                           Clamp { "aboveNyquist", 1, 40000.0, 0.7, 48000.0, 21600.0, 0.7 },
                                           Clamp { "justAboveLimit", 3, 19900.0, 0.7, 44100.0, 19845.0, 0.7 },
                                           Clamp { "tinyQ", 2, 1000.0, 0.01, 48000.0, 1000.0, 0.05 },
                                           Clamp { "negativeQ", 0, 1000.0, -3.0, 48000.0, 1000.0, 0.05 }),
                          [] (const auto& row) { return std::string (row.param.name); });

TEST (Biquad, SectionIsNormalisedToUnitA0)
{
    // With a0 = 1 the low-pass numerator is exactly (1 - cos w) / 2 over (1 + alpha).
    const double w = 2.0 * std::acos (-1.0) * 1000.0 / 48000.0;
    // With a Q of 0.5 alpha is simply sin w, about 0.1305, so a2 comes to 0.8695 / 1.1305, about
    // 0.769.
    const double alpha = std::sin (w) / (2.0 * 0.5);
    const auto s = biquad (FilterType::lowPass, 1000.0, 0.5, 48000.0);
    EXPECT_NEAR (s[0], (1.0 - std::cos (w)) / 2.0 / (1.0 + alpha), 1e-15);
    EXPECT_NEAR (s[3], -2.0 * std::cos (w) / (1.0 + alpha), 1e-15);
    EXPECT_NEAR (s[4], (1.0 - alpha) / (1.0 + alpha), 1e-15);
}

TEST (Magnitude, FrequencyIsNotLimited)
{
    // Past Nyquist the response folds back: fs - f answers as f does.
    const auto s = biquad (FilterType::bandPass, 3000.0, 1.0, 48000.0);
    // 45000 is 48000 - 3000, the mirror image of the centre. If magnitude limited its frequency as
    // biquad does, it would measure at 21600 and miss the peak.
    EXPECT_NEAR (magnitude (s, 45000.0, 48000.0), magnitude (s, 3000.0, 48000.0), 1e-12);
    // Comparing with the known peak of 1 rules out two equal but wrong results.
    EXPECT_NEAR (magnitude (s, 45000.0, 48000.0), 1.0, 1e-9);
}
} // namespace
} // namespace qw::fx
