/*
 * Computes test signals from fixed formulas and a seeded generator, so equal arguments give equal
 * signals. A voice is built in layers on a common cycle: a zeroed buffer first gets the vowels,
 * and the sibilant version then adds bursts in the gaps. Each layer also records the spans it
 * filled, cut off at the end of the buffer. One envelope function fades the parts in and out, so
 * that their edges do not click.
 */
#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace qw::test
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

// xorshift64*: small, portable and the same on every platform.
class Random
{
public:
    // A zero state would stay zero for ever under the shifts, so seed 0 is swapped for another
    // constant.
    explicit Random (std::uint64_t seed) : state (seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}

    // Uniform in [0, 1).
    double next() noexcept
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The shift keeps the top 53 bits, which a double holds exactly, and the factor is 2 to
        // the power of -53, so the largest result is just below 1.
        return (double) ((state * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
    }

private:
    std::uint64_t state;
};

struct Vowel
{
    double fundamental;
    double formants[3];
};

constexpr Vowel vowelTable[] = {
    { 130.0, { 800.0, 1200.0, 2500.0 } }, { 165.0, { 500.0, 1900.0, 2600.0 } }, { 110.0, { 300.0, 2200.0, 2800.0 } },
    { 196.0, { 500.0, 900.0, 2400.0 } },  { 147.0, { 350.0, 800.0, 2300.0 } },
};

// In each cycle the vowel fills 0 to 0.25 s and the burst 0.28 to 0.37 s, which leaves 30 ms of
// silence on either side of the burst.
constexpr double cycleSeconds = 0.4;
constexpr double vowelSeconds = 0.25;
constexpr double vowelFade = 0.02;
constexpr double burstStart = 0.28;
constexpr double burstSeconds = 0.09;
constexpr double burstFade = 0.008;

// Raised-cosine onset and end over fade seconds, for a part of the given length.
double envelope (double t, double length, double fade)
{
    if (t < 0.0 || t >= length)
        return 0.0;
    // With a 20 ms fade the gain is 0 at the start, 0.5 at 10 ms and 1 from 20 ms on; the end
    // mirrors this.
    const double edge = std::min (t, length - t);
    return edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos (twoPi * 0.5 * edge / fade);
}

double partialGain (const Vowel& v, double f)
{
    if (f > 3200.0)
        return 0.0;
    // The floor keeps partials far from a formant from vanishing. Each formant adds a peak that
    // falls to half 120 Hz from its centre, the third at 0.4 of the height.
    double g = 0.05;
    for (int i = 0; i < 3; ++i)
    {
        const double d = (f - v.formants[i]) / 120.0;
        g += (i == 2 ? 0.4 : 1.0) / (1.0 + d * d);
    }
    // This is 1 below 2600 Hz, 0.5 at 2900 Hz and 0 at 3200 Hz, so the spectrum has no hard edge.
    // The last factor below is one over the partial's number.
    const double taper = f < 2600.0 ? 1.0 : 0.5 + 0.5 * std::cos (twoPi * 0.5 * (f - 2600.0) / 600.0);
    return g * taper * v.fundamental / f;
}

void addVowels (Voice& voice, double fs)
{
    const int length = (int) voice.samples.size();
    const int cycle = (int) std::lround (cycleSeconds * fs);
    int index = 0;
    for (int begin = 0; begin < length; begin += cycle, ++index)
    {
        // Five vowels at 0.4 s each, so the sequence repeats after 2 s.
        const Vowel& v = vowelTable[index % 5];
        std::vector<double> gains;
        for (double f = v.fundamental; f <= 3200.0; f += v.fundamental)
            gains.push_back (partialGain (v, f));
        // No sine exceeds 1, so the sum of the gains bounds the mix, and dividing by it holds each
        // vowel within ±0.3.
        double sum = 0.0;
        for (double g : gains)
            sum += g;

        const int count = (int) std::lround (vowelSeconds * fs);
        for (int i = 0; i < count && begin + i < length; ++i)
        {
            const double t = i / fs;
            double x = 0.0;
            for (size_t k = 0; k < gains.size(); ++k)
                x += gains[k] * std::sin (twoPi * v.fundamental * (double) (k + 1) * t + 0.7 * (double) k);
            voice.samples[(size_t) (begin + i)] += (float) (0.3 / sum * x * envelope (t, vowelSeconds, vowelFade));
        }
        voice.vowels.push_back ({ begin, std::min (length, begin + count) });
    }
}
} // namespace

Samples sine (double frequency, double amplitude, double sampleRate, int length, double phase)
{
    // A negative length gives an empty result.
    Samples out ((size_t) std::max (0, length));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) (amplitude * std::sin (twoPi * frequency * (double) i / sampleRate + phase));
    return out;
}

Samples noise (double amplitude, int length, std::uint64_t seed)
{
    Random random (seed);
    Samples out ((size_t) std::max (0, length));
    for (auto& x : out)
        x = (float) (amplitude * (2.0 * random.next() - 1.0));
    return out;
}

Voice vowelVoice (double sampleRate, double seconds)
{
    Voice voice;
    voice.samples.assign ((size_t) std::lround (seconds * sampleRate), 0.0f);
    addVowels (voice, sampleRate);
    return voice;
}

Voice sibilantVoice (double sampleRate, double seconds, std::uint64_t seed)
{
    Voice voice = vowelVoice (sampleRate, seconds);
    Random random (seed);

    constexpr int partials = 48;
    // Keeps the partials below half the sample rate: the top is 10000 Hz at 48 kHz but 7200 Hz at
    // 16 kHz.
    const double top = std::min (10000.0, 0.45 * sampleRate);
    const int length = (int) voice.samples.size();
    const int cycle = (int) std::lround (cycleSeconds * sampleRate);
    const int count = (int) std::lround (burstSeconds * sampleRate);
    // 48 partials of equal amplitude a have an RMS of a·√24; aim at an RMS of 0.08.
    const double amplitude = 0.08 / std::sqrt (partials / 2.0);

    for (int cycleBegin = 0; cycleBegin < length; cycleBegin += cycle)
    {
        const int begin = cycleBegin + (int) std::lround (burstStart * sampleRate);
        // The last vowel may go without a burst. At 48 kHz, 0.6 s is 28800 samples and the second
        // burst would begin at 19200 + 13440 = 32640, so the result has two vowels and one burst.
        if (begin >= length)
            break;

        double freqs[partials], phases[partials];
        for (int k = 0; k < partials; ++k)
        {
            // Drawn anew for each burst from the one generator, frequency before phase; another
            // order would change the signal for a given seed.
            freqs[k] = 4500.0 + (top - 4500.0) * random.next();
            phases[k] = twoPi * random.next();
        }

        for (int i = 0; i < count && begin + i < length; ++i)
        {
            const double t = i / sampleRate;
            double x = 0.0;
            for (int k = 0; k < partials; ++k)
                x += std::sin (twoPi * freqs[k] * t + phases[k]);
            voice.samples[(size_t) (begin + i)] += (float) (amplitude * x * envelope (t, burstSeconds, burstFade));
        }
        voice.sibilants.push_back ({ begin, std::min (length, begin + count) });
    }
    return voice;
}
} // namespace qw::test
