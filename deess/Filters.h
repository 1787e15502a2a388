#pragma once

#include <QwFx/Biquad.h>

#include <array>
#include <cmath>

namespace deess
{
// The detection band around a frequency. The upper edge never passes 20 kHz.
struct BandEdges
{
    double lower = 0.0;
    double upper = 0.0;
};

BandEdges bandEdges (double frequency, double widthOctaves) noexcept;

// Q of a band-pass whose bandwidth is the given number of octaves (not yet floored).
double bellQ (double widthOctaves) noexcept;

// Where the sections stand in one design, five numbers each (b0, b1, b2, a1, a2), then NORM.
namespace place
{
constexpr int h1 = 0, h2 = 5, lp = 10, lo = 15, hi = 20, bp = 25, norm = 30;
}
constexpr int designSize = 31;

using Design = std::array<double, designSize>;

// Detector (H1, H2, LP and the gain that brings a sine at the frequency to unity), the
// Linkwitz-Riley crossover at the lower edge (LO, HI), and the bell at the frequency (BP).
Design design (double frequency, double widthOctaves, double fs) noexcept;

// One section's memory in direct form I (the last two inputs and outputs): its coefficients
// may change under a running signal without the clicks a transposed form makes.
struct SectionMemory
{
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    void clear() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    // Broken or denormal-small numbers become 0, so one bad sample cannot keep the filter broken.
    void clean() noexcept
    {
        x1 = tidy (x1);
        x2 = tidy (x2);
        y1 = tidy (y1);
        y2 = tidy (y2);
    }

private:
    static double tidy (double v) noexcept { return std::isfinite (v) && std::abs (v) >= 1e-20 ? v : 0.0; }
};

/*  Follows a moving frequency and width: at most one redesign per block, and across the block
    after a redesign every number slides from the previous design to the new one. */
class Slide
{
public:
    // No design yet; the next follow designs without sliding.
    void forget() noexcept;

    // Redesigns when the logarithm of the frequency or the width differ from the last design's;
    // true when it did. The unchanged case, every settled sub-block's, is inline.
    bool follow (double logFrequency, double widthOctaves, double fs) noexcept
    {
        if (designed && logFrequency == lfUsed && widthOctaves == wUsed)
        {
            moving = false;
            return false;
        }
        redesign (logFrequency, widthOctaves, fs);
        return true;
    }

    // The numbers for sample i of a block of n.
    const double* at (int i, int n) noexcept;

    // End of the block: a finished slide leaves the new design in force.
    void settle() noexcept
    {
        if (moving)
            cWas = cNow;
        moving = false;
    }

    bool sliding() const noexcept { return moving; }

    // Counts the designs made, so that what is derived from one can be kept until the next.
    int version() const noexcept { return designs; }
    const Design& current() const noexcept { return cNow; }
    const Design& previous() const noexcept { return cWas; }

private:
    void redesign (double logFrequency, double widthOctaves, double fs) noexcept;

    Design cWas {}, cNow {}, cc {};
    double lfUsed = -1.0, wUsed = -1.0;
    bool designed = false, moving = false;
    int designs = 0;
};
} // namespace deess
