/*
 * Checks the analyser from its parts up to the whole: transform size, forward transform, band
 * edges, then band powers. The spectrum tests share one order of calls: prepare for a rate, push
 * samples singly, publish, then read the bands. Inputs whose answer can be worked out, such as a
 * sine, silence or a lone impulse, stand in for stored spectra.
 */
#include <deess/Analysis.h>
#include <support/Signals.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct SizeCase
{
    double fs;
    int size;
};

void PrintTo (const SizeCase& c, std::ostream* out)
{
    *out << c.fs << " Hz";
}

class TransformSize : public testing::TestWithParam<SizeCase>
{
};

TEST_P (TransformSize, DependsOnTheRate)
{
    const auto c = GetParam();
    EXPECT_EQ (deess::transformSize (c.fs), c.size);
    deess::Analysis analysis;
    analysis.prepare (c.fs);
    EXPECT_EQ (analysis.size(), c.size);
}

// 60000 Hz still gets 2048 points and 60001 Hz already 4096, so this pair pins which side of the
// limit is inclusive.
INSTANTIATE_TEST_SUITE_P (Rates, TransformSize,
                          testing::Values (SizeCase { 22050.0, 2048 }, SizeCase { 44100.0, 2048 },
                                           SizeCase { 48000.0, 2048 }, SizeCase { 60000.0, 2048 },
                                           SizeCase { 60001.0, 4096 }, SizeCase { 96000.0, 4096 },
                                           SizeCase { 192000.0, 4096 }));

class TransformAgainstDft : public testing::TestWithParam<int>
{
};

TEST_P (TransformAgainstDft, MatchesTheDirectSum)
{
    const int n = GetParam();
    // Noise in both parts makes the input truly complex. The transform overwrites its arguments,
    // so it gets copies and the direct sum below reads the originals.
    const auto re0 = qw::test::noise (1.0, n, 11), im0 = qw::test::noise (1.0, n, 12);
    std::vector<double> re (re0.begin(), re0.end()), im (im0.begin(), im0.end());

    deess::Transform transform (n);
    transform.forward (re.data(), im.data());

    for (int k = 0; k < n; ++k)
    {
        std::complex<double> sum;
        for (int t = 0; t < n; ++t)
            sum += std::complex<double> (re0[(size_t) t], im0[(size_t) t]) * std::polar (1.0, -2.0 * pi * k * t / n);
        EXPECT_NEAR (re[(size_t) k], sum.real(), 1e-9 * n) << k;
        EXPECT_NEAR (im[(size_t) k], sum.imag(), 1e-9 * n) << k;
    }
}

INSTANTIATE_TEST_SUITE_P (Sizes, TransformAgainstDft, testing::Values (2, 4, 8, 64, 512));

TEST (BandPositions, SpanTwentyHertzToTwentyKilohertzInBins)
{
    const auto e = deess::bandPositions (2048, 44100.0);
    // A position is f * size / fs + 0.5, which puts the centre of bin k at k + 0.5. For the top
    // edge, 20000 * 2048 / 44100 + 0.5 = 929.3.
    EXPECT_NEAR (e[0], 20.0 * 2048 / 44100.0 + 0.5, 1e-9);
    EXPECT_NEAR (e[64], 929.3, 0.05);
    EXPECT_NEAR (e[32], 632.46 * 2048 / 44100.0 + 0.5, 1e-3);
    for (size_t j = 1; j < e.size(); ++j)
        EXPECT_GT (e[j], e[j - 1]);
}

TEST (BandPositions, AreClampedToTheNyquistBin)
{
    const auto e = deess::bandPositions (2048, 22050.0);
    for (int j = 0; j <= 64; ++j)
    {
        // Edge 58 is 10466 Hz, at position 972.6 and still free; edges 59 to 64 would pass 1024
        // and all sit on it.
        const double f = 20.0 * std::pow (1000.0, j / 64.0);
        if (f * 2048 / 22050.0 + 0.5 >= 1024.0)
            EXPECT_EQ (e[(size_t) j], 1024.0) << j;
        else
            EXPECT_LT (e[(size_t) j], 1024.0) << j;
    }
}

// Inverts the edge formula: 1000 Hz gives 64 * ln(50) / ln(1000) = 36.2, hence band 36. Nothing is
// clamped, so f must lie from 20 Hz to below 20 kHz.
int bandOf (double f)
{
    return (int) std::floor (64.0 * std::log (f / 20.0) / std::log (1000.0));
}

void feed (deess::Analysis& analysis, const qw::test::Samples& x)
{
    for (float v : x)
        analysis.push (v);
    analysis.publish();
}

struct SineCase
{
    double fs, frequency, amplitude;
};

void PrintTo (const SineCase& c, std::ostream* out)
{
    *out << c.frequency << " Hz at " << c.fs << " Hz, amplitude " << c.amplitude;
}

class SpectrumOfSine : public testing::TestWithParam<SineCase>
{
};

// With the Hann window's power scale a sine of amplitude A adds up to A² near its band.
TEST_P (SpectrumOfSine, PowerGathersInItsBand)
{
    const auto c = GetParam();
    deess::Analysis analysis;
    analysis.prepare (c.fs);
    // The 17 samples beyond three full windows keep the input from ending on a window boundary.
    feed (analysis, qw::test::sine (c.frequency, c.amplitude, c.fs, 3 * analysis.size() + 17, 0.3));

    std::array<float, deess::bandCount> bands {};
    ASSERT_TRUE (analysis.spectrum (bands));
    const double power = c.amplitude * c.amplitude;
    const int j = bandOf (c.frequency);
    // The window spreads the sine over several bins, which may cross a band edge, so both
    // neighbours count. The cases use bands 23 to 59, so j - 1 and j + 1 stay inside the array.
    const double near = bands[(size_t) j - 1] + bands[(size_t) j] + bands[(size_t) j + 1];
    const double total = std::accumulate (bands.begin(), bands.end(), 0.0);
    EXPECT_NEAR (near, power, 0.02 * power);
    EXPECT_NEAR (total, power, 0.01 * power);
    for (float b : bands)
        EXPECT_GE (b, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Sines, SpectrumOfSine,
                          testing::Values (SineCase { 48000.0, 1000.0, 1.0 }, SineCase { 44100.0, 5000.0, 0.5 },
                                           SineCase { 96000.0, 250.0, 0.25 }, SineCase { 48000.0, 12000.0, 0.1 }));

TEST (Spectrum, FullScaleKilohertzAt48kSharesOneBandWithItsNeighbour)
{
    deess::Analysis analysis;
    analysis.prepare (48000.0);
    feed (analysis, qw::test::sine (1000.0, 1.0, 48000.0, 4096));
    std::array<float, deess::bandCount> bands {};
    ASSERT_TRUE (analysis.spectrum (bands));

    // 1 kHz lies in band 36 (974 … 1085 Hz), close to its lower edge.
    EXPECT_NEAR (bands[35] + bands[36], 1.0, 0.01);
    EXPECT_GT (bands[36], bands[35]);
    EXPECT_LT (bands[34] + bands[37], 0.01);
}

TEST (Spectrum, SilenceReadsZeroEverywhere)
{
    deess::Analysis analysis;
    analysis.prepare (44100.0);
    feed (analysis, qw::test::Samples (5000, 0.0f));
    std::array<float, deess::bandCount> bands {};
    // Starting from ones shows that spectrum() writes every band, even when the result is zero.
    bands.fill (1.0f);
    ASSERT_TRUE (analysis.spectrum (bands));
    for (float b : bands)
        EXPECT_EQ (b, 0.0f);
}

TEST (Spectrum, NothingBeforePrepare)
{
    deess::Analysis analysis;
    std::array<float, deess::bandCount> bands {};
    EXPECT_FALSE (analysis.spectrum (bands));
    EXPECT_EQ (analysis.size(), 0);
}

TEST (Spectrum, BandsAboveNyquistReadZero)
{
    const double fs = 22050.0;
    deess::Analysis analysis;
    analysis.prepare (fs);
    feed (analysis, qw::test::noise (0.5, 4096, 3));
    std::array<float, deess::bandCount> bands {};
    ASSERT_TRUE (analysis.spectrum (bands));
    for (int j = 0; j < deess::bandCount; ++j)
    {
        // A band whose lower edge is clamped has no width and so no power: bands 59 to 63 here.
        // Band 58 is cut short but still reads above zero.
        if (20.0 * std::pow (1000.0, j / 64.0) * 2048 / fs + 0.5 >= 1024.0)
            EXPECT_EQ (bands[(size_t) j], 0.0f) << j;
        else
            EXPECT_GT (bands[(size_t) j], 0.0f) << j;
    }
}

// A lone impulse at the middle of the window, where the window is 1, has a flat spectrum of
// unit bins; anywhere else it reads lower. So this checks that the oldest sample comes first.
TEST (Spectrum, OldestSampleOfTheRingComesFirst)
{
    deess::Analysis analysis;
    analysis.prepare (48000.0);
    const int n = analysis.size();
    qw::test::Samples x ((size_t) (n + 100), 0.0f);
    // The last n samples begin at x[100], so the impulse falls on n / 2 within the window.
    x[(size_t) (100 + n / 2)] = 1.0f;
    feed (analysis, x);

    std::array<float, deess::bandCount> bands {};
    ASSERT_TRUE (analysis.spectrum (bands));
    const double total = std::accumulate (bands.begin(), bands.end(), 0.0);
    // A sine of amplitude A on a bin centre gives Hann-windowed magnitudes A*n/4 and twice A*n/8,
    // whose squares add up to 1.5 * A² * n² / 16. This factor turns that sum into A²; the
    // impulse's unit bins each become the factor itself.
    const double first = 16.0 / (1.5 * n * n);
    const auto e = deess::bandPositions (n, 48000.0);
    ASSERT_GT (e[0], 1.0);
    EXPECT_NEAR (total, (e[64] - e[0]) * first, 1e-6 * total);
}

TEST (Spectrum, PrepareStartsFromAnEmptyRing)
{
    deess::Analysis analysis;
    analysis.prepare (48000.0);
    feed (analysis, qw::test::sine (3000.0, 1.0, 48000.0, 3000));
    analysis.prepare (48000.0);
    std::array<float, deess::bandCount> bands {};
    // Nothing is published after the second prepare, yet a spectrum is available, and the earlier
    // sine has left no trace in it.
    ASSERT_TRUE (analysis.spectrum (bands));
    for (float b : bands)
        EXPECT_EQ (b, 0.0f);
}
} // namespace
