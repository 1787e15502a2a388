/*
 * Designs second-order filter sections and measures their gain. biquad turns a type, frequency and
 * Q into five coefficients divided by a0, and magnitude relies on that division, taking the
 * denominator's first term as 1. Neither keeps state, so both need the same fs.
 */
#include "Biquad.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qw::fx
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
}

Section biquad (FilterType type, double f, double q, double fs, double gainDb)
{
    // At 48 kHz a request for 30000 becomes 21600, short of the 24000 where s, and alpha with it,
    // would fall to 0.
    const double fc = std::min (std::max (f, 5.0), 0.45 * fs);
    const double w = twoPi * fc / fs;
    const double c = std::cos (w);
    const double s = std::sin (w);
    const double alpha = s / (2.0 * std::max (q, 0.05));

    double b0, b1, b2;
    double a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;

    switch (type)
    {
        case FilterType::lowPass:
            b0 = (1.0 - c) / 2.0;
            b1 = 1.0 - c;
            b2 = (1.0 - c) / 2.0;
            break;

        case FilterType::highPass:
            b0 = (1.0 + c) / 2.0;
            b1 = -(1.0 + c);
            b2 = (1.0 + c) / 2.0;
            break;

        case FilterType::bandPass:
            b0 = alpha;
            b1 = 0.0;
            b2 = -alpha;
            break;

        case FilterType::highShelf:
        default:
        {
            // A is the square root of the shelf's linear gain, which runs from 1 at 0 Hz to A * A
            // at fs / 2: 20 dB gives A = 3.16 and a gain of 10.
            const double A = std::pow (10.0, gainDb / 40.0);
            const double beta = 2.0 * std::sqrt (A) * alpha;
            b0 = A * ((A + 1.0) + (A - 1.0) * c + beta);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            b2 = A * ((A + 1.0) + (A - 1.0) * c - beta);
            a0 = (A + 1.0) - (A - 1.0) * c + beta;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            a2 = (A + 1.0) - (A - 1.0) * c - beta;
            break;
        }
    }

    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

double magnitude (const Section& section, double f, double fs)
{
    const double w = twoPi * f / fs;
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> z2 = std::polar (1.0, -2.0 * w);
    const auto num = section[0] + section[1] * z1 + section[2] * z2;
    const auto den = 1.0 + section[3] * z1 + section[4] * z2;
    return std::sqrt (std::norm (num) / std::norm (den));
}
} // namespace qw::fx
