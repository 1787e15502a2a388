#include "Files.h"

#include <deess-render/DemoVoice.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace deess::render
{
namespace
{
// Outside the sibilants the right channel is 0.96 times the left; the hiss is mixed 0.94 to
// the right, so inside them right - 0.96 left = -0.02 times the hiss.
double hissAt (const juce::AudioBuffer<float>& v, int i)
{
    return ((double) v.getSample (1, i) - 0.96 * v.getSample (0, i)) / -0.02;
}

bool insideSibilant (double t)
{
    for (const auto& s : demoSibilants)
        if (t >= s.start && t < s.start + s.length)
            return true;
    return false;
}

class DemoVoiceAtRate : public testing::TestWithParam<double>
{
};

TEST_P (DemoVoiceAtRate, LastsItsLengthInStereoAndIsTheSameEachTime)
{
    const double rate = GetParam();
    const auto a = makeDemoVoice (rate), b = makeDemoVoice (rate);
    EXPECT_EQ (a.getNumChannels(), 2);
    EXPECT_EQ (a.getNumSamples(), (int) std::lround (4.8 * rate));
    ASSERT_EQ (b.getNumSamples(), a.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i)) << "channel " << c << " sample " << i;
}

TEST_P (DemoVoiceAtRate, HissesOnlyInsideItsFiveSibilants)
{
    const double rate = GetParam();
    const auto v = makeDemoVoice (rate);
    for (int i = 0; i < v.getNumSamples(); ++i)
    {
        const double t = i / rate;
        if (! insideSibilant (t))
        {
            ASSERT_NEAR (v.getSample (1, i), 0.96 * v.getSample (0, i), 1.0e-6) << "at " << t << " s";
        }
    }

    for (const auto& s : demoSibilants)
    {
        // The hiss swells as sin(pi t / length): it is plainly there over the middle half.
        int loud = 0, samples = 0;
        for (auto i = (int) std::ceil ((s.start + 0.25 * s.length) * rate); i / rate < s.start + 0.75 * s.length; ++i)
        {
            ++samples;
            if (std::abs (hissAt (v, i)) > 1.0e-3)
                ++loud;
        }
        EXPECT_GT (loud, samples * 9 / 10) << "sibilant at " << s.start << " s";
    }
}

TEST_P (DemoVoiceAtRate, IsSilentBetweenPhrases)
{
    const double rate = GetParam();
    const auto v = makeDemoVoice (rate);
    int silent = 0;
    for (int i = 0; i < v.getNumSamples(); ++i)
    {
        // Each 1.2 s phrase fades in over its first 20 ms and has faded out by 1.1 s into it.
        const double t = i / rate, w = std::fmod (t, 1.2);
        if ((w <= 0.02 || w >= 1.1) && ! insideSibilant (t))
        {
            ++silent;
            ASSERT_EQ (v.getSample (0, i), 0.0f) << "at " << t << " s";
            ASSERT_EQ (v.getSample (1, i), 0.0f) << "at " << t << " s";
        }
    }
    // Four pauses of 0.12 s, less the sibilant that runs into the second.
    EXPECT_GT (silent, (int) (0.4 * rate));
}

// Keeps out a sibilant filter that ran away to infinity at rates below about 26 kHz, and one that
// pinned the meters and clipped a fixed-point export: the voice stays under -1 dBFS.
TEST_P (DemoVoiceAtRate, PeaksBelowMinusOneDecibel)
{
    const auto v = makeDemoVoice (GetParam());
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < v.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (v.getSample (c, i)));
    EXPECT_LE (peak, 0.891f);
    // Still a voice, not a whisper of one.
    EXPECT_GT (peak, 0.4f);
}

// The rates users pick, both ends of what the renderer takes, and the two rates where the voice
// came out loudest in a scan of 8 to 192 kHz in 50 Hz steps.
INSTANTIATE_TEST_SUITE_P (Rates, DemoVoiceAtRate,
                          testing::Values (8000.0, 11025.0, 16000.0, 17300.0, 22050.0, 32000.0, 35150.0, 44100.0,
                                           48000.0, 88200.0, 96000.0, 176400.0, 192000.0),
                          [] (const testing::TestParamInfo<double>& rate)
                          { return std::to_string ((int) rate.param) + "Hz"; });

// Energy of a signal per frequency bin, by a plain radix-2 transform of it zero-padded.
std::vector<double> powerSpectrum (const std::vector<double>& x, int size)
{
    std::vector<std::complex<double>> bins (size);
    for (size_t i = 0; i < x.size(); ++i)
        bins[i] = x[i];
    for (int i = 1, j = 0; i < size; ++i)
    {
        int bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (bins[i], bins[j]);
    }
    for (int length = 2; length <= size; length <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * M_PI / length);
        for (int start = 0; start < size; start += length)
        {
            std::complex<double> w = 1.0;
            for (int k = 0; k < length / 2; ++k, w *= step)
            {
                const auto a = bins[start + k], b = bins[start + k + length / 2] * w;
                bins[start + k] = a + b;
                bins[start + k + length / 2] = a - b;
            }
        }
    }
    std::vector<double> power (size / 2);
    for (int k = 0; k < size / 2; ++k)
        power[k] = std::norm (bins[k]);
    return power;
}

// Keeps out sibilants that were low-passed noise, most of their hiss far below their centres.
TEST (DemoVoice, EachSibilantHissesAroundItsCentre)
{
    const double rate = 48000.0;
    const auto v = makeDemoVoice (rate);
    for (const auto& s : demoSibilants)
    {
        std::vector<double> hiss;
        for (auto i = (int) std::ceil (s.start * rate); i / rate < s.start + s.length; ++i)
            hiss.push_back (hissAt (v, i));
        const int size = 16384;
        ASSERT_LE ((int) hiss.size(), size);
        const auto power = powerSpectrum (hiss, size);
        double above = 0.0, near = 0.0;
        for (int k = 1; k < size / 2; ++k)
        {
            const double f = k * rate / size;
            if (f <= 500.0)
                continue;
            above += power[k];
            if (f >= s.centre / std::sqrt (2.0) && f <= s.centre * std::sqrt (2.0))
                near += power[k];
        }
        EXPECT_GE (near / above, 0.5) << "sibilant at " << s.centre << " Hz";
    }
}

// Level in dB over the listed spans of the hiss or of the vowel, taken apart as the two channels
// mix them. The Lite turns both channels by one gain through linear filters, so the mix survives.
double levelOver (const juce::AudioBuffer<float>& x, const std::vector<std::pair<double, double>>& spans, double rate,
                  bool hiss)
{
    double sum = 0.0;
    for (const auto& [from, to] : spans)
        for (auto i = (int) (from * rate); i < (int) (to * rate); ++i)
        {
            const double h = hissAt (x, i), part = hiss ? h : x.getSample (0, i) - h;
            sum += part * part;
        }
    return 10.0 * std::log10 (sum + 1.0e-30);
}

TEST (DemoVoice, TheLiteTakesMoreFromItsSibilantsThanFromItsVowels)
{
    const double rate = 48000.0;
    const auto voice = makeDemoVoice (rate);
    // The Lite at its defaults delays by its 2 ms look-ahead: pad, run, and line the output up.
    const int delay = 96, n = voice.getNumSamples();
    juce::AudioBuffer<float> longer (2, n + delay);
    longer.clear();
    for (int c = 0; c < 2; ++c)
        longer.copyFrom (c, 0, voice, c, 0, n);
    const auto run = test::runDirect (longer, rate, { false, test::liteDefaults(), {}, 512 });
    juce::AudioBuffer<float> out (2, n);
    for (int c = 0; c < 2; ++c)
        out.copyFrom (c, 0, run, c, delay, n);

    std::vector<std::pair<double, double>> sibilants;
    for (const auto& s : demoSibilants)
        sibilants.emplace_back (s.start, s.start + s.length);
    const std::vector<std::pair<double, double>> phrases { { 0.0, 4.8 } };

    const double fromSibilants = levelOver (voice, sibilants, rate, true) - levelOver (out, sibilants, rate, true);
    const double fromVowels = levelOver (voice, phrases, rate, false) - levelOver (out, phrases, rate, false);
    EXPECT_GT (fromSibilants, 3.0);
    EXPECT_LT (std::abs (fromVowels), 0.3);
    EXPECT_GT (fromSibilants, fromVowels + 3.0);
}

} // namespace
} // namespace deess::render
