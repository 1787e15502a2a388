#include <deess-render/DemoVoice.h>

#include <gtest/gtest.h>

#include <cmath>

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

// Keeps out a sibilant filter that ran away to infinity at rates below about 26 kHz.
TEST_P (DemoVoiceAtRate, StaysFiniteAndBounded)
{
    const auto v = makeDemoVoice (GetParam());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < v.getNumSamples(); ++i)
            ASSERT_LT (std::abs (v.getSample (c, i)), 4.0f) << "channel " << c << " sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Rates, DemoVoiceAtRate, testing::Values (16000.0, 22050.0, 44100.0, 48000.0, 96000.0),
                          [] (const testing::TestParamInfo<double>& rate)
                          { return std::to_string ((int) rate.param) + "Hz"; });

} // namespace
} // namespace deess::render
