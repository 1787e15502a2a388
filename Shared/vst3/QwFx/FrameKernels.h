#pragma once

namespace qw::fx::frame
{
constexpr double tiny = 1.0e-20;      // magnitudes below count as 0
constexpr double sampleLimit = 64.0;  // the input is limited to this
constexpr double outputGuard = 1.0e9; // an output at or beyond this is broken

// What one sub-block's output is made of: the lined-up dry and processed signals, the glides'
// values before and after their step, and (i + 1) / m per sample.
struct OutputInput
{
    const double* inL;
    const double* inR;
    const double* dryL;
    const double* dryR;
    const double* fractions;
    int m;
    double m0, m1, g0, g1, b0, b1, gate0, gate1;
};

// The peak of both channels' output; whether a sample pair was broken; and for the meters, the
// largest magnitude and the sum of squares of the samples written (as the 32-bit floats they
// became; the right channel's only where it is written).
struct OutputResult
{
    double peak;
    bool broken;
    double writtenPeak;
    double squares;
};

// One instruction set's versions of the frame's per-sample work.
struct Kernels
{
    // Cleans the host's samples into inL and inR (the left again when right is null); the peak.
    double (*cleanInput) (const float* left, const float* right, double* inL, double* inR, int m) noexcept;

    // Mixes, gains, bypasses, fades and guards the output into the host's samples (the right
    // not written when null), and measures what it wrote.
    OutputResult (*writeOutput) (const OutputInput& in, float* left, float* right) noexcept;
};

Kernels baselineKernels() noexcept;
Kernels avx2Kernels() noexcept;
Kernels avx512Kernels() noexcept;
} // namespace qw::fx::frame
