#include <deess-render/DemoVoice.h>

#include <gtest/gtest.h>

#include <cmath>

namespace deess::render
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;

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
            ASSERT_NEAR (v.getSample (1, i), 0.96 * v.getSample (0, i), 1.0e-6) << "at " << t << " s";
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
    EXPECT_EQ (v.getSample (0, 0), 0.0f);
    // Each 1.2 s phrase has faded out by 1.1 s into it.
    for (const double phrase : { 0.0, 1.2, 2.4, 3.6 })
        for (auto i = (int) std::ceil ((phrase + 1.1) * rate); i < (int) ((phrase + 1.2) * rate) - 1; ++i)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ (v.getSample (c, i), 0.0f) << "at " << i / rate << " s";
}

INSTANTIATE_TEST_SUITE_P (Rates, DemoVoiceAtRate, testing::Values (44100.0, 48000.0, 96000.0));

// Power of x[from, to) at frequency f, by a single-bin Fourier sum.
double powerAt (const std::vector<double>& x, double f, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        re += x[i] * std::cos (twoPi * f * (double) i / rate);
        im += x[i] * std::sin (twoPi * f * (double) i / rate);
    }
    return re * re + im * im;
}

class DemoSibilant : public testing::TestWithParam<int>
{
};

TEST_P (DemoSibilant, HissesAroundItsCentre)
{
    const double rate = 48000.0;
    const auto v = makeDemoVoice (rate);
    const auto& s = demoSibilants[(size_t) GetParam()];

    std::vector<double> hiss;
    for (auto i = (int) std::ceil (s.start * rate); i / rate < s.start + s.length; ++i)
        hiss.push_back (hissAt (v, i));

    double best = 0.0, bestPower = 0.0;
    for (double f = 2000.0; f <= 14000.0; f += 50.0)
    {
        const double p = powerAt (hiss, f, rate);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    EXPECT_NEAR (best, s.centre, 0.12 * s.centre);
}

INSTANTIATE_TEST_SUITE_P (Five, DemoSibilant, testing::Range (0, 5));
} // namespace
} // namespace deess::render
