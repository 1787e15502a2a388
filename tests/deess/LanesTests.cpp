#include <deess/Lanes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace deess
{
namespace
{
// The lanes' logarithm over the powers the detector meets, from its floor to far above full scale.
TEST (Lanes, LogarithmMatchesTheLibraryWithinAFewUnitsInTheLastPlace)
{
    std::mt19937_64 random (5);
    std::uniform_real_distribution<double> exponent (std::log (1e-22), std::log (1e9));
    for (int i = 0; i < 200000; ++i)
    {
        const double a = std::exp (exponent (random)), b = std::exp (exponent (random));
        const Pair y = logOf (Pair { a, b });
        EXPECT_NEAR (y[0], std::log (a), 4e-16 * std::max (1.0, std::abs (std::log (a)))) << a;
        EXPECT_NEAR (y[1], std::log (b), 4e-16 * std::max (1.0, std::abs (std::log (b)))) << b;
    }
    for (const double exact : { 1.0, 0.5, 2.0, 1.4142135623730951, 0.7071067811865476 })
        EXPECT_NEAR (logOf (both (exact))[0], std::log (exact), 2e-16) << exact;
    EXPECT_EQ (logOf (both (1.0))[1], 0.0);
}

// The lanes' exponential over the gains' arguments and beyond, relative to the library's.
TEST (Lanes, ExponentialMatchesTheLibraryWithinAFewUnitsInTheLastPlace)
{
    std::mt19937_64 random (6);
    std::uniform_real_distribution<double> argument (-690.0, 690.0);
    for (int i = 0; i < 200000; ++i)
    {
        const double a = argument (random), b = -0.01 * std::abs (argument (random));
        const Pair y = expOf (Pair { a, b });
        EXPECT_NEAR (y[0] / std::exp (a), 1.0, 8e-16) << a;
        EXPECT_NEAR (y[1] / std::exp (b), 1.0, 8e-16) << b;
    }
    EXPECT_EQ (expOf (both (0.0))[0], 1.0);
    EXPECT_NEAR (expOf (both (-1e6))[0], std::exp (-700.0), 1e-310) << "arguments under -700 count as -700";
}
} // namespace
} // namespace deess
