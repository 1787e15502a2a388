#include "OutputMeters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qw
{
OutputLevels OutputMeters::clean (float* const* channels, int count, int n) noexcept
{
    // Four samples at a time, the sum of squares in partial sums.
    using Floats = float __attribute__ ((vector_size (16)));
    using Doubles = double __attribute__ ((vector_size (16)));
    using Bits = decltype (Floats {} < Floats { 1.0f });
    Floats top {};
    Doubles sums[2] {};
    float largest = 0.0f;
    double sum = 0.0;

    for (int c = 0; c < count; ++c)
    {
        auto* out = channels[c];
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            Floats y;
            std::memcpy (&y, out + i, sizeof y);
            const auto bits = (Bits) y;
            // Finite when the exponent is not all ones; the others become 0.
            y = (bits & 0x7f800000) != 0x7f800000 ? y : Floats {};
            std::memcpy (out + i, &y, sizeof y);
            const Floats size = (Floats) ((Bits) y & 0x7fffffff);
            top = top < size ? size : top;
            const Doubles low = __builtin_convertvector(__builtin_shufflevector (y, y, 0, 1), Doubles);
            const Doubles high = __builtin_convertvector(__builtin_shufflevector (y, y, 2, 3), Doubles);
            sums[0] += low * low;
            sums[1] += high * high;
        }
        for (; i < n; ++i)
        {
            const auto y = std::isfinite (out[i]) ? out[i] : 0.0f;
            out[i] = y;
            largest = std::max (largest, std::abs (y));
            sum += static_cast<double> (y) * y;
        }
    }
    for (int k = 0; k < 4; ++k)
        largest = std::max (largest, top[k]);
    sum += (sums[0][0] + sums[0][1]) + (sums[1][0] + sums[1][1]);
    return { largest, sum };
}

void OutputMeters::add (OutputLevels& total, const OutputLevels& piece) noexcept
{
    total.peak = std::max (total.peak, piece.peak);
    total.squares += piece.squares;
}

void OutputMeters::publish (const OutputLevels& levels, int count, int n) noexcept
{
    // Plain reads and writes of whole values: only the audio thread writes, the page takes the
    // peak by exchange.
    if (levels.peak > peak.load (std::memory_order_relaxed))
        peak.exchange (levels.peak);
    lastRms.store (static_cast<float> (std::sqrt (levels.squares / (static_cast<double> (n) * count))),
                   std::memory_order_relaxed);
}
} // namespace qw
