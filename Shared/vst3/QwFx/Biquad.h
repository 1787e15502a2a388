#pragma once

#include <array>

namespace qw::fx
{
// A second-order section b0, b1, b2, a1, a2, normalised so that a0 = 1.
using Section = std::array<double, 5>;

enum class FilterType : int
{
    lowPass = 0,
    highPass = 1,
    bandPass = 2,
    highShelf = 3
};

// Frequency limited to 5 Hz ... 0.45 fs and Q to at least 0.05, so every design is stable. Any
// type but the first three is a high shelf of gainDb.
Section biquad (FilterType type, double f, double q, double fs, double gainDb = 0.0);

// The section's gain at f, without clamping f.
double magnitude (const Section& section, double f, double fs);
} // namespace qw::fx
