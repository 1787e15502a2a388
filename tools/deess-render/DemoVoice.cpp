#include "DemoVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace deess::render
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr double pi = 3.141592653589793238463;
constexpr double phraseSeconds = 1.2;
constexpr int harmonics = 14;

// Each hiss is white noise through two band-pass stages (state-variable filters with damping
// 0.25, so a band about a quarter of the centre wide) at its centre. One band stage leaves too
// much hiss outside half an octave of the centre; the second stage makes the band tight enough
// that a gain loud enough to hear keeps the voice under -1 dBFS at every rate.
constexpr double damping = 0.25;
constexpr double sibilanceGain = 0.027;
// The filter's gain climbs as the centre nears the rate, so low rates hiss lower instead.
constexpr double highestCentre = 0.2;

// The family's seeded generator. Unsigned 32-bit arithmetic keeps exactly the low bits the
// page's 32-bit multiply keeps, so both make the same noise.
class Generator
{
public:
    explicit Generator (std::uint32_t seed) : state (seed) {}

    double next() noexcept
    {
        state = (state * 1103515245u + 12345u) & 0x7fffffffu;
        return state / (double) 0x3fffffff - 1.0;
    }

private:
    std::uint32_t state;
};

double smoothstep (double a, double b, double x) noexcept
{
    const double s = std::min (std::max ((x - a) / (b - a), 0.0), 1.0);
    return s * s * (3.0 - 2.0 * s);
}
} // namespace

juce::AudioBuffer<float> makeDemoVoice (double sampleRate)
{
    const auto n = (int) std::lround (demoSeconds * sampleRate);
    juce::AudioBuffer<float> voice (2, n);
    float* left = voice.getWritePointer (0);
    float* right = voice.getWritePointer (1);

    double amplitude[harmonics + 1] {};
    for (int h = 1; h <= harmonics; ++h)
        amplitude[h] = (h == 3 || h == 5 ? 0.6 : 0.32) / h;

    Generator noise (99);
    // The two band stages' states: band and low-pass of each, kept across sibilants.
    double phase = 0.0, lp = 0.0, band1 = 0.0, low1 = 0.0, band2 = 0.0, low2 = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double w = std::fmod (t, phraseSeconds);
        const double envelope = smoothstep (0.02, 0.12, w) * (1.0 - smoothstep (0.85, 1.1, w));

        double vowel = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            vowel += amplitude[h] * std::sin (twoPi * h * phase);
        vowel *= envelope * 0.42;

        // The phase runs in cycles and wraps, so it stays exact however long the voice.
        phase += (150.0 + 18.0 * std::sin (twoPi * 0.7 * t)) / sampleRate;
        phase -= std::floor (phase);

        const double x = noise.next();
        lp += 0.18 * (x - lp);

        double sibilance = 0.0;
        for (const auto& s : demoSibilants)
        {
            if (t < s.start || t >= s.start + s.length)
                continue;
            const double k = 2.0 * std::sin (pi * std::min (s.centre, highestCentre * sampleRate) / sampleRate);
            const double u = std::sin (pi * (t - s.start) / s.length);
            band1 += k * (x - low1 - damping * band1);
            low1 += k * band1;
            band2 += k * (band1 - low2 - damping * band2);
            low2 += k * band2;
            sibilance += band2 * sibilanceGain * u * u + (x - lp) * 0.12 * u;
        }

        left[i] = (float) (vowel + sibilance);
        right[i] = (float) (0.96 * vowel + 0.94 * sibilance);
    }
    return voice;
}
} // namespace deess::render
