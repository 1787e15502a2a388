/*
 * Turns a ring of recent samples into 64 band powers. Samples are pushed and their position
 * published without a lock; spectrum then windows the ring, transforms it, sums bin powers
 * cumulatively and takes differences at the band edges. prepare must come first and must not
 * overlap a push, since it replaces the ring.
 */
#include "Analysis.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace deess
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
}

Transform::Transform (int size)
    : n (size)
    , reversed ((size_t) size)
    , cosines ((size_t) size / 2)
    , sines ((size_t) size / 2)
{
    // The size has to be a power of two. With n = 8 there are 3 bits, so index 1 (001) maps to 4
    // (100) and 3 (011) to 6 (110).
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        reversed[(size_t) i] = r;
    }

    for (int k = 0; k < n / 2; ++k)
    {
        cosines[(size_t) k] = std::cos (twoPi * k / n);
        sines[(size_t) k] = std::sin (twoPi * k / n);
    }
}

void Transform::forward (double* re, double* im) const noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const int r = reversed[(size_t) i];
        // Swapping only when i is below r exchanges each pair once; a second swap would undo the
        // first.
        if (i < r)
        {
            std::swap (re[i], re[r]);
            std::swap (im[i], im[r]);
        }
    }

    for (int u = 2; u <= n; u <<= 1)
    {
        const int h = u / 2;
        // The tables hold angles for the full size, so shorter stages step through them: with n =
        // 8 and u = 4 the stride is 2.
        const int stride = n / u;
        for (int start = 0; start < n; start += u)
        {
            for (int j = 0; j < h; ++j)
            {
                const double c = cosines[(size_t) (j * stride)];
                const double s = sines[(size_t) (j * stride)];
                const int a = start + j;
                const int b = a + h;
                const double tr = re[b] * c + im[b] * s;
                const double ti = im[b] * c - re[b] * s;
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] = re[a] + tr;
                im[a] = im[a] + ti;
            }
        }
    }
}

int transformSize (double fs) noexcept
{
    return fs > 60000.0 ? 4096 : 2048;
}

std::array<double, bandCount + 1> bandPositions (int size, double fs)
{
    std::array<double, bandCount + 1> e {};
    for (int j = 0; j <= bandCount; ++j)
    {
        // The added half puts a bin's centre in the middle of its unit interval. At 48 kHz and
        // size 2048 the edges run from 1.35 to 853.83. At 32 kHz the top edge would be 1280.5 and
        // is held at 1024, which keeps below inside its table; bands wholly above that have no
        // width and read 0.
        const double x = 20.0 * std::pow (1000.0, j / 64.0) * size / fs + 0.5;
        e[(size_t) j] = std::min ((double) (size / 2), std::max (0.5, x));
    }
    return e;
}

void Analysis::prepare (double fs)
{
    const std::lock_guard<std::mutex> hold (rebuilding);

    n = transformSize (fs);
    mask = n - 1;
    pos = 0;
    position.store (0);

    ring = std::make_unique<std::atomic<float>[]> ((size_t) n);
    for (int i = 0; i < n; ++i)
        ring[(size_t) i].store (0.0f, std::memory_order_relaxed);

    plan = std::make_unique<Transform> (n);

    window.assign ((size_t) n, 0.0);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (twoPi * i / n);

    real.assign ((size_t) n, 0.0);
    imag.assign ((size_t) n, 0.0);
    cumulative.assign ((size_t) (n / 2 + 2), 0.0);
    edges = bandPositions (n, fs);
}

double Analysis::below (double edge) const noexcept
{
    // Bin k covers k to k + 1, so edge 3.25 gives the power of bins 0 to 2 plus a quarter of bin
    // 3.
    const double floorEdge = std::floor (edge);
    const auto i0 = (size_t) floorEdge;
    return cumulative[i0] + (edge - floorEdge) * (cumulative[i0 + 1] - cumulative[i0]);
}

bool Analysis::spectrum (std::array<float, bandCount>& bands)
{
    const std::lock_guard<std::mutex> hold (rebuilding);

    if (n == 0 || plan == nullptr)
        return false;

    // The acquire pairs with the release in publish. The published position is the next slot to be
    // written, so reading from there runs from oldest to newest.
    const int p = position.load (std::memory_order_acquire) & mask;
    for (int i = 0; i < n; ++i)
    {
        real[(size_t) i] = ring[(size_t) ((p + i) & mask)].load (std::memory_order_relaxed) * window[(size_t) i];
        imag[(size_t) i] = 0.0;
    }

    plan->forward (real.data(), imag.data());

    const int half = n / 2;
    // Makes up for the Hann window and the one-sided sum: a sine of amplitude A, well inside the
    // range, totals about A squared over its bins.
    const double scale = 16.0 / (1.5 * (double) n * (double) n);
    cumulative[0] = 0.0;
    cumulative[1] = 0.0;
    for (int b = 1; b < half; ++b)
    {
        const auto k = (size_t) b;
        cumulative[k + 1] = cumulative[k] + (real[k] * real[k] + imag[k] * imag[k]) * scale;
    }
    // Bin 0 and the half-rate bin count as nothing; this last entry lets below read one past an
    // edge at n / 2.
    cumulative[(size_t) half + 1] = cumulative[(size_t) half];

    for (int j = 0; j < bandCount; ++j)
    {
        const double v = below (edges[(size_t) j + 1]) - below (edges[(size_t) j]);
        bands[(size_t) j] = v > 0.0 ? (float) v : 0.0f;
    }
    return true;
}
} // namespace deess
