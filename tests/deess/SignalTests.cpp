#include "Rig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace deess::test;
using deess::Index;

// The settings the Lite edition holds fixed, with its default FREQUENCY, THRESHOLD and RANGE.
Values liteSettings()
{
    Values v {};
    v[Index::freq] = 6500.0f;
    v[Index::width] = 1.2f;
    v[Index::thr] = -14.0f;
    v[Index::range] = 8.0f;
    v[Index::rel] = 60.0f;
    v[Index::mix] = 100.0f;
    v[Index::out] = 0.0f;
    v[Index::look] = 2.0f;
    v[Index::link] = 100.0f;
    v[Index::mode] = valueOf (deess::Mode::splitBand);
    v[Index::detect] = 0.0f;
    v[Index::bypass] = 0.0f;
    return v;
}

// A second-order section run in direct form I; the measurements here use the frame's designs only.
struct Filter
{
    qw::fx::Section c;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double operator() (double x)
    {
        const double y = c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Fourth-order Butterworth high-pass at 5 kHz: what lies above the crossover.
Samples highBand (const Samples& x, double fs)
{
    Filter a { qw::fx::biquad (qw::fx::FilterType::highPass, 5000.0, 0.5411961, fs) },
        b { qw::fx::biquad (qw::fx::FilterType::highPass, 5000.0, 1.3065630, fs) };
    Samples y (x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = (float) b (a (x[i]));
    return y;
}

double energyDb (const Samples& x, const qw::test::Span& s, int shift)
{
    double e = 0.0;
    for (int i = s.begin + shift; i < s.end + shift && i < (int) x.size(); ++i)
        e += (double) x[(size_t) i] * x[(size_t) i];
    return 10.0 * std::log10 (e + 1e-30);
}

class SibilantVoice : public testing::TestWithParam<double>
{
};

TEST_P (SibilantVoice, SibilantsAreTurnedDownAndVowelsKeepTheirLevel)
{
    const double fs = GetParam();
    const auto voice = qw::test::sibilantVoice (fs, 4.0, 7);
    ASSERT_GE (voice.sibilants.size(), 9u);

    deess::Engine engine;
    const auto v = liteSettings();
    const int lat = prepare (engine, fs, v);
    ASSERT_EQ (lat, (int) std::nearbyint (0.002 * fs));
    const auto out = process (engine, v, voice.samples, 256);

    const auto highIn = highBand (voice.samples, fs), highOut = highBand (out.left, fs);
    for (const auto& s : voice.sibilants)
    {
        const double cut = energyDb (highIn, s, 0) - energyDb (highOut, s, lat);
        EXPECT_GT (cut, 5.0) << s.begin;
        EXPECT_LT (cut, 8.5) << s.begin;
    }

    for (auto s : voice.vowels)
    {
        s.begin += (int) (0.03 * fs);
        s.end -= (int) (0.03 * fs);
        EXPECT_NEAR (energyDb (out.left, s, lat), energyDb (voice.samples, s, 0), 0.5) << s.begin;
        EXPECT_NEAR (energyDb (out.right, s, lat), energyDb (voice.samples, s, 0), 0.5) << s.begin;
    }

    const auto r = report (engine);
    EXPECT_GT (number (r, "reduction"), 7.0);
    EXPECT_LE (number (r, "reduction"), 8.0 + 1e-6);
}

INSTANTIATE_TEST_SUITE_P (Rates, SibilantVoice, testing::Values (44100.0, 48000.0, 96000.0));

class VowelsOnly : public testing::TestWithParam<double>
{
};

/*  With nothing asked, the gain is exactly 1 and the Split band output is the crossover's
    low plus high band of the delayed input. Rebuilt here from the frame's own designs at the
    lower edge, it can differ only by the last float step of the frame's mixing. */
TEST_P (VowelsOnly, AreLeftAloneButForTheCrossoverPhase)
{
    const double fs = GetParam();
    const auto voice = qw::test::vowelVoice (fs, 3.0);

    deess::Engine engine;
    const auto v = liteSettings();
    const int lat = prepare (engine, fs, v);
    const auto out = process (engine, v, voice.samples);
    EXPECT_EQ (number (report (engine), "reduction"), 0.0);

    const double edge = 6500.0 * std::pow (2.0, -(double) v[Index::width] / 2.0);
    const auto low = qw::fx::biquad (qw::fx::FilterType::lowPass, edge, 0.7071067811865476, fs),
               high = qw::fx::biquad (qw::fx::FilterType::highPass, edge, 0.7071067811865476, fs);
    Filter l1 { low }, l2 { low }, h1 { high }, h2 { high };
    const auto in = delayed (voice.samples, lat);
    double difference = 0.0, level = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        const double x = in[i];
        const float expected = (float) (l2 (l1 (x)) + h2 (h1 (x)));
        ASSERT_NEAR (out.left[i], expected, std::abs (expected) * 1.2e-7 + 1e-12) << i;
        ASSERT_EQ (out.left[i], out.right[i]) << i;
        difference += std::abs (out.left[i] - x);
        level += std::abs (x);
    }
    // The all-pass really is in the path: its phase moves the waveform.
    EXPECT_GT (difference, 1e-3 * level);
}

INSTANTIATE_TEST_SUITE_P (Rates, VowelsOnly, testing::Values (44100.0, 48000.0));
} // namespace
