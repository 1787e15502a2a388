/*
 * Turns a frequency and a width in octaves into one set of filter coefficients, and moves from one
 * set to the next without a jump. A Slide keeps the last two sets and blends them across one
 * block. Within a block, follow comes first, then at for the samples, then settle.
 */
#include "Filters.h"

#include <algorithm>
#include <cmath>

namespace deess
{
namespace
{
constexpr double butterworthQ = 0.7071067811865476;
constexpr double fourthOrderQ1 = 0.5411961;
constexpr double fourthOrderQ2 = 1.3065630;

constexpr auto lowPassType = qw::fx::FilterType::lowPass;
constexpr auto highPassType = qw::fx::FilterType::highPass;
constexpr auto bandPassType = qw::fx::FilterType::bandPass;

void put (Design& d, int at, const qw::fx::Section& s) noexcept
{
    std::copy (s.begin(), s.end(), d.begin() + at);
}
} // namespace

BandEdges bandEdges (double frequency, double widthOctaves) noexcept
{
    // 8000 Hz and one octave give edges of about 5657 and 11314 Hz.
    return { frequency * std::pow (2.0, -widthOctaves / 2.0),
             std::min (20000.0, frequency * std::pow (2.0, widthOctaves / 2.0)) };
}

double bellQ (double widthOctaves) noexcept
{
    const double k = std::pow (2.0, widthOctaves);
    // One octave gives k = 2 and a Q of about 1.414; the width must be above 0, since k - 1
    // divides.
    return std::sqrt (k) / (k - 1.0);
}

Design design (double frequency, double widthOctaves, double fs) noexcept
{
    const auto edges = bandEdges (frequency, widthOctaves);
    const auto sh1 = qw::fx::biquad (highPassType, edges.lower, fourthOrderQ1, fs);
    const auto sh2 = qw::fx::biquad (highPassType, edges.lower, fourthOrderQ2, fs);
    const auto slp = qw::fx::biquad (lowPassType, edges.upper, butterworthQ, fs);

    const double fm = std::min (frequency, 0.45 * fs);
    const double passed =
        qw::fx::magnitude (sh1, fm, fs) * qw::fx::magnitude (sh2, fm, fs) * qw::fx::magnitude (slp, fm, fs);

    Design d {};
    put (d, place::h1, sh1);
    put (d, place::h2, sh2);
    put (d, place::lp, slp);
    // The loops run LO and HI twice in series, which makes each a fourth-order slope.
    put (d, place::lo, qw::fx::biquad (lowPassType, edges.lower, butterworthQ, fs));
    put (d, place::hi, qw::fx::biquad (highPassType, edges.lower, butterworthQ, fs));
    put (d, place::bp, qw::fx::biquad (bandPassType, frequency, bellQ (widthOctaves), fs));
    // The floor keeps the gain at or below 1e6.
    d[place::norm] = 1.0 / std::max (1e-6, passed);
    return d;
}

void Slide::forget() noexcept
{
    designed = false;
    moving = false;
    lfUsed = -1.0;
    wUsed = -1.0;
}

void Slide::redesign (double logFrequency, double widthOctaves, double fs) noexcept
{
    cWas = cNow;
    cNow = design (std::exp (logFrequency), widthOctaves, fs);
    lfUsed = logFrequency;
    wUsed = widthOctaves;
    ++designs;

    // The first design has nothing to slide from, so it applies at once.
    moving = designed;
    if (! designed)
        cWas = cNow;
    designed = true;
}

const double* Slide::at (int i, int n) noexcept
{
    // The last sample takes the new design itself: with n = 4, t runs 0.25, 0.5, 0.75.
    if (! moving || i + 1 >= n)
        return cNow.data();

    const double t = static_cast<double> (i + 1) / n;
    for (int k = 0; k < designSize; ++k)
        cc[(size_t) k] = cWas[(size_t) k] + (cNow[(size_t) k] - cWas[(size_t) k]) * t;
    return cc.data();
}
} // namespace deess
