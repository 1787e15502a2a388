/*
 * Checks what the engine reports to its display: the peak reduction and detector level, the
 * present reduction of each channel, and the spectrum. Most tests prepare an engine, process sines
 * or silence through it and read the report's properties by name. Reading is not neutral, as a
 * report starts the peaks again, so a test that needs several values takes them from one report.
 */
#include "Rig.h"

#include <gtest/gtest.h>

#include <numeric>

namespace
{
using namespace deess::test;
using deess::Index;
using qw::test::sine;

// A missing or non-array "spec" gives an empty vector, so the tests check for 64 bands before they
// index into it.
std::vector<double> spectrumOf (const juce::DynamicObject::Ptr& r)
{
    std::vector<double> bands;
    if (const auto* list = r->getProperty ("spec").getArray())
        for (const auto& b : *list)
            bands.push_back ((double) b);
    return bands;
}

// Takes its argument by value, so the caller's samples stay as they are.
Samples negated (Samples x)
{
    for (auto& s : x)
        s = -s;
    return x;
}

// The engine is never prepared here, so the levels have to hold their resting values from
// construction on.
TEST (Report, BeforeStartCarriesTheLevelsButNoSpectrum)
{
    deess::Engine engine;
    const auto r = report (engine);
    EXPECT_EQ (number (r, "reduction"), 0.0);
    EXPECT_EQ (number (r, "det"), -120.0);
    EXPECT_EQ (number (r, "redL"), 0.0);
    EXPECT_EQ (number (r, "redR"), 0.0);
    EXPECT_FALSE (r->hasProperty ("spec"));
}

TEST (Report, AddsItsFieldsAfterTheFramesInOrder)
{
    deess::Engine engine;
    prepare (engine, 48000.0, defaults());
    const auto r = report (engine);
    const auto& props = r->getProperties();
    ASSERT_GE (props.size(), 5);
    const char* tail[] = { "reduction", "det", "redL", "redR", "spec" };
    // Counts back from the end, so the number of properties in front of these five doesn't matter.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (props.getName (props.size() - 5 + i).toString(), juce::String (tail[i]));
    EXPECT_TRUE (r->hasProperty ("type"));
    EXPECT_EQ (spectrumOf (r).size(), 64u);
}

TEST (Report, SecondReportWithoutAudioIsReset)
{
    deess::Engine engine;
    // With the link at zero each channel keeps its own reduction, which lets the two differ below.
    auto v = with (with (defaults(), Index::detect, 1.0f), Index::link, 0.0f);
    prepare (engine, 48000.0, v);
    process (engine, v, sine (6500.0, sineFor (-4.0), 48000.0, 9600), sine (6500.0, sineFor (-10.0), 48000.0, 9600));

    const auto first = report (engine);
    // The peaks come from the louder channel. The sines are 6 dB apart and so are the reductions
    // of 8 and 2, as the reduction grows dB for dB above the knee.
    EXPECT_NEAR (number (first, "reduction"), 8.0, 0.1);
    EXPECT_NEAR (number (first, "det"), -4.0, 0.15);
    EXPECT_NEAR (number (first, "redL"), 8.0, 0.1);
    EXPECT_NEAR (number (first, "redR"), 2.0, 0.1);

    const auto second = report (engine);
    // The peaks cover the time since the last report and fall back to rest. redL and redR are the
    // present state, which doesn't move without audio.
    EXPECT_EQ (number (second, "reduction"), 0.0);
    EXPECT_EQ (number (second, "det"), -120.0);
    EXPECT_EQ (number (second, "redL"), number (first, "redL"));
    EXPECT_EQ (number (second, "redR"), number (first, "redR"));
}

TEST (Report, PrepareStartsTheLevelsAgain)
{
    deess::Engine engine;
    auto v = with (defaults(), Index::detect, 1.0f);
    prepare (engine, 48000.0, v);
    // A full-scale sine first, so that every value has something to be reset from; the new sample
    // rate must not keep any of it.
    process (engine, v, sine (6500.0, 1.0, 48000.0, 4800));
    prepare (engine, 44100.0, v);
    const auto r = report (engine);
    EXPECT_EQ (number (r, "reduction"), 0.0);
    EXPECT_EQ (number (r, "det"), -120.0);
    EXPECT_EQ (number (r, "redL"), 0.0);
    EXPECT_EQ (number (r, "redR"), 0.0);
    for (double b : spectrumOf (r))
        EXPECT_EQ (b, 0.0);
}

// 1000 Hz spreads over two neighbouring bands, the same two at each of these rates, so they are
// checked by their sum.
struct SineCase
{
    double fs;
    int low, high; // the two bands the sine's power is expected in
};

void PrintTo (const SineCase& c, std::ostream* out)
{
    *out << c.fs << " Hz";
}

class EngineSpectrum : public testing::TestWithParam<SineCase>
{
};

TEST_P (EngineSpectrum, FullScaleKilohertzReadsZeroDecibels)
{
    const auto c = GetParam();
    deess::Engine engine;
    const auto v = defaults();
    prepare (engine, c.fs, v);
    process (engine, v, sine (1000.0, 1.0, c.fs, 10000));
    const auto bands = spectrumOf (report (engine));
    ASSERT_EQ (bands.size(), 64u);
    EXPECT_NEAR (bands[(size_t) c.low] + bands[(size_t) c.high], 1.0, 0.01);
    // The whole spectrum also adds up to one, so next to nothing leaks outside the two bands. One
    // is full-scale power, the 0 dB of the test's name.
    EXPECT_NEAR (std::accumulate (bands.begin(), bands.end(), 0.0), 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Rates, EngineSpectrum,
                          testing::Values (SineCase { 48000.0, 35, 36 }, SineCase { 44100.0, 35, 36 },
                                           SineCase { 96000.0, 35, 36 }));

// Compared exactly: silence must not leave even a small floor value in a band.
TEST (EngineSpectrum, SilenceReadsZero)
{
    deess::Engine engine;
    const auto v = defaults();
    prepare (engine, 48000.0, v);
    process (engine, v, Samples (6000, 0.0f));
    const auto bands = spectrumOf (report (engine));
    ASSERT_EQ (bands.size(), 64u);
    for (double b : bands)
        EXPECT_EQ (b, 0.0);
}

// The spectrum is of the mid signal; the detector works on each channel.
TEST (EngineSpectrum, OppositePhaseCancelsWhileTheDetectorStillWorks)
{
    deess::Engine engine;
    const auto v = with (defaults(), Index::detect, 1.0f);
    prepare (engine, 48000.0, v);
    const auto x = sine (6500.0, 0.5, 48000.0, 9600);
    // Negating a float is exact, so left plus right is zero in every sample and the bands can be
    // compared with exactly zero.
    process (engine, v, x, negated (x));
    const auto r = report (engine);
    const auto bands = spectrumOf (r);
    ASSERT_EQ (bands.size(), 64u);
    for (double b : bands)
        EXPECT_EQ (b, 0.0);
    // An amplitude of 0.5 is 20 · log10(0.5) = −6.02 dB. The detector squares each channel by
    // itself, so the opposite sign makes no difference and both get the same reduction.
    EXPECT_NEAR (number (r, "det"), -6.02, 0.15);
    EXPECT_NEAR (number (r, "redL"), 6.0, 0.1);
    EXPECT_NEAR (number (r, "redR"), 6.0, 0.1);
}
} // namespace
