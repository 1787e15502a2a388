#include "ShellBypass.h"

#include <algorithm>
#include <cmath>

namespace qw
{
namespace
{
float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

void ShellBypass::prepare (double sampleRate, int capacity, int latency, bool bypassed)
{
    dry.setSize (2, capacity);
    ramp = bypassed ? 1.0f : 0.0f;
    step = static_cast<float> (1.0 / (0.02 * sampleRate));

    ring.setSize (2, std::max (0, latency) + 1);
    ring.clear();
    ringPosition = 0;
}

void ShellBypass::delay (const float* const* input, int channels, int n, bool keepCopy) noexcept
{
    // The ring holds latency + 1 samples; the delay runs over its first D of them.
    const auto d = ring.getNumSamples() - 1;

    for (int c = 0; c < channels; ++c)
    {
        const auto* in = input[c];
        auto* out = dry.getWritePointer (c);

        if (d > 0)
        {
            // In runs up to the ring's end. Without a copy to keep, only the inputs that are
            // still in the ring after the block need to go in.
            auto* slots = ring.getWritePointer (c);
            const int first = keepCopy ? 0 : std::max (0, n - d);
            auto pos = (int) (((long long) ringPosition + first) % d);
            for (int i = first; i < n;)
            {
                const int run = std::min (n - i, d - pos);
                if (keepCopy)
                    for (int k = 0; k < run; ++k)
                        out[i + k] = slots[pos + k];
                for (int k = 0; k < run; ++k)
                    slots[pos + k] = finiteOrZero (in[i + k]);
                i += run;
                pos = pos + run == d ? 0 : pos + run;
            }
        }
        else if (keepCopy)
        {
            for (int i = 0; i < n; ++i)
                out[i] = finiteOrZero (in[i]);
        }
    }

    // With no delay there is nothing to wrap around.
    ringPosition = d > 0 ? (ringPosition + n) % d : 0;
}

OutputLevels ShellBypass::crossFade (float* const* output, int channels, int n, float target) noexcept
{
    float largest = 0.0f;
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        if (ramp < target)
            ramp = std::min (target, ramp + step);
        else if (ramp > target)
            ramp = std::max (target, ramp - step);
        ramp = std::clamp (ramp, 0.0f, 1.0f);

        for (int c = 0; c < channels; ++c)
        {
            const auto y = finiteOrZero (output[c][i]);
            const auto mixed = dry.getReadPointer (c)[i] * ramp + y * (1.0f - ramp);
            output[c][i] = mixed;
            largest = std::max (largest, std::abs (mixed));
            sum += static_cast<double> (mixed) * mixed;
        }
    }
    return { largest, sum };
}
} // namespace qw
