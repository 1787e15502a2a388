#include "Files.h"

#include <deess-render/Summary.h>

#include <gtest/gtest.h>

#include <regex>

namespace deess::render
{
namespace
{
struct Reading
{
    juce::int64 pos;
    double inForce, peak;
};

struct TallyCase
{
    const char* name;
    std::vector<Reading> readings;
    juce::int64 length;
    double peak, mean, share;
};

std::ostream& operator<< (std::ostream& out, const TallyCase& c)
{
    return out << c.name;
}

class Tally : public testing::TestWithParam<TallyCase>
{
};

TEST_P (Tally, FollowsTheReductionInAStraightLineBetweenReadings)
{
    const auto& c = GetParam();
    ReductionTally tally;
    for (const auto& r : c.readings)
        tally.add (r.pos, r.inForce, r.peak);
    const auto s = tally.stats (c.length, 1000.0);
    EXPECT_DOUBLE_EQ (s.seconds, (double) c.length / 1000.0);
    EXPECT_DOUBLE_EQ (s.peak, c.peak);
    EXPECT_DOUBLE_EQ (s.mean, c.mean);
    EXPECT_DOUBLE_EQ (s.shareAbove1, c.share);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, Tally,
    testing::Values (TallyCase { "none", {}, 400, 0.0, 0.0, 0.0 },
                     TallyCase { "quiet", { { 200, 0.0, 0.0 }, { 400, 0.0, 0.0 } }, 400, 0.0, 0.0, 0.0 },
                     // From 0 up to 2 dB over 100 samples (mean 1, half of it above 1 dB), held at 2 dB for 100.
                     TallyCase { "ramp", { { 100, 2.0, 2.5 }, { 200, 2.0, 2.0 } }, 200, 2.5, 1.5, 0.75 },
                     // Readings inside the look-ahead count for the peak and set where the output starts.
                     TallyCase {
                         "lookAhead", { { -50, 3.0, 4.0 }, { 0, 3.0, 3.5 }, { 100, 3.0, 3.0 } }, 100, 4.0, 3.0, 1.0 },
                     // Exactly 1 dB is not more than 1 dB; down from 3 to 0 crosses it two thirds of the way.
                     TallyCase { "edge", { { 300, 1.0, 1.0 }, { 600, 1.0, 1.0 } }, 600, 1.0, 0.75, 0.0 },
                     TallyCase { "fall", { { 0, 3.0, 3.0 }, { 300, 0.0, 3.0 } }, 300, 3.0, 1.5, 2.0 / 3.0 }));

TEST (SummaryLine, NamesTheFileAndEveryFigure)
{
    Stats s;
    s.seconds = 4.8;
    s.peak = 6.66;
    s.mean = 0.574;
    s.shareAbove1 = 0.1437;
    const auto line = summaryLine ("demo.wav", s, 123.45);
    EXPECT_EQ (line,
               "demo.wav: 4.80 s, reduction peak 6.7 dB, mean 0.57 dB, above 1 dB 14.4 % of the time, "
               "123.5x realtime");
}

// The summary's figures of the built-in voice: peak, mean and share above 1 dB.
std::array<double, 3> summaryOf (const juce::StringArray& options)
{
    test::Scratch scratch;
    auto args = options;
    args.addArray ({ "--demo", scratch.file ("out.wav").getFullPathName() });
    const auto run = test::runProgram (args);
    EXPECT_EQ (run.code, 0) << run.err;
    static const std::regex figures ("reduction peak ([0-9.]+) dB, mean ([0-9.]+) dB, above 1 dB ([0-9.]+) %");
    std::smatch m;
    if (! std::regex_search (run.out, m, figures))
    {
        ADD_FAILURE() << run.out;
        return {};
    }
    return { std::stod (m[1]), std::stod (m[2]), std::stod (m[3]) };
}

// Reports at any cadence leave the figures as they are; blocks of any usual size move them by
// less than the summary's last digit.
TEST (SummaryFigures, AgreeAcrossReportCadencesAndBlockSizes)
{
    const auto reference = summaryOf ({ "--block", "32" });
    EXPECT_GT (reference[0], 3.0);
    EXPECT_GT (reference[1], 0.2);
    EXPECT_GT (reference[2], 5.0);
    for (const char* every : { "100", "1600", "48000" })
    {
        const auto got = summaryOf ({ "--block", "32", "--report-every", every });
        EXPECT_EQ (got, reference) << "--report-every " << every;
    }
    for (const char* block : { "64", "128", "256", "512" })
    {
        const auto got = summaryOf ({ "--block", block, "--report-every", "333" });
        EXPECT_EQ (got[0], reference[0]) << "--block " << block;
        EXPECT_NEAR (got[1], reference[1], 0.011) << "--block " << block;
        EXPECT_NEAR (got[2], reference[2], 0.25) << "--block " << block;
    }
}
} // namespace
} // namespace deess::render
