#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace deess
{
constexpr int bandCount = 64;

// In-place iterative radix-2 decimation-in-time transform, kernel e^(-2 pi i k n / N), no scaling.
class Transform
{
public:
    explicit Transform (int size);

    int size() const noexcept { return n; }
    void forward (double* re, double* im) const noexcept;

private:
    int n;
    std::vector<int> reversed;
    std::vector<double> cosines, sines;
};

// Transform size for a sample rate: 4096 above 60 kHz, else 2048.
int transformSize (double fs) noexcept;

// Positions, in bins, of the 65 edges of the 64 logarithmic bands from 20 Hz to 20 kHz.
std::array<double, bandCount + 1> bandPositions (int size, double fs);

/*  The spectrum the page draws: the audio thread writes the mid signal into a ring, and the
    message thread transforms the latest N samples on demand. Only prepare and spectrum take the
    lock; push and publish never do. */
class Analysis
{
public:
    // Rebuilds ring, plan, window and work rows for the sample rate.
    void prepare (double fs);

    int size() const noexcept { return n; }

    void push (float x) noexcept
    {
        ring[(size_t) pos].store (x, std::memory_order_relaxed);
        pos = (pos + 1) & mask;
    }

    // The mean of two channels, sample by sample: push for each, with the position kept in hand.
    void pushMeans (const double* left, const double* right, int count) noexcept
    {
        // In the runs the wrap leaves, through a pointer of its own: the stores could otherwise
        // be taken to change the ring's.
        std::atomic<float>* const slots = ring.get();
        int at = pos;
        for (int i = 0; i < count;)
        {
            const int run = std::min (count - i, mask + 1 - at);
            for (int k = 0; k < run; ++k)
                slots[at + k].store ((float) ((left[i + k] + right[i + k]) * 0.5), std::memory_order_relaxed);
            i += run;
            at = (at + run) & mask;
        }
        pos = at;
    }

    // Makes the write position visible to spectrum.
    void publish() noexcept { position.store (pos, std::memory_order_release); }

    // Linear power of the input in each band; false while nothing is prepared.
    bool spectrum (std::array<float, bandCount>& bands);

private:
    double below (double edge) const noexcept;

    std::mutex rebuilding;
    int n = 0, mask = 0, pos = 0;
    std::atomic<int> position { 0 };
    std::unique_ptr<std::atomic<float>[]> ring;
    std::unique_ptr<Transform> plan;
    std::vector<double> window, real, imag, cumulative;
    std::array<double, bandCount + 1> edges {};
};
} // namespace deess
