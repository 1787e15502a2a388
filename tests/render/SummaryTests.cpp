/*
 * Checks the figures drawn from a list of reduction records, and the line of text that reports
 * them. The first number of a record is the sample where its stretch ends, so its weight is the
 * distance from the previous record's end. The second number feeds the peak; the larger of the
 * last two feeds the mean and the share above 1 dB.
 */
#include <deess-render/Summary.h>

#include <gtest/gtest.h>

namespace deess::render
{
namespace
{
struct SummaryCase
{
    const char* name;
    std::vector<Record> records;
    juce::int64 length;
    double peak, mean, share;
};

std::ostream& operator<< (std::ostream& out, const SummaryCase& c)
{
    return out << c.name;
}

class Summarise : public testing::TestWithParam<SummaryCase>
{
};

TEST_P (Summarise, WeighsTheReductionInForceByTheSamplesItCovers)
{
    const auto& c = GetParam();
    const auto s = summarise (c.records, c.length, 1000.0);
    EXPECT_DOUBLE_EQ (s.seconds, (double) c.length / 1000.0);
    EXPECT_DOUBLE_EQ (s.peak, c.peak);
    EXPECT_DOUBLE_EQ (s.mean, c.mean);
    EXPECT_DOUBLE_EQ (s.shareAbove1, c.share);
}

// In "mixed" the mean is (100 * 0 + 100 * 3 + 200 * 0.5) / 400 = 1.0 and the share is 100 / 400 =
// 0.25.
INSTANTIATE_TEST_SUITE_P (
    Cases, Summarise,
    testing::Values (
        SummaryCase { "none", {}, 400, 0.0, 0.0, 0.0 },
        SummaryCase { "quiet", { { 200, 0.0, 0.0, 0.0 }, { 400, 0.0, 0.0, 0.0 } }, 400, 0.0, 0.0, 0.0 },
        // 100 samples at 0 dB, 100 at 3 dB (the louder channel), 200 at 0.5 dB.
        SummaryCase {
            "mixed", { { 100, 2.0, 0.0, 0.0 }, { 200, 5.0, 3.0, 1.0 }, { 400, 1.0, 0.5, 0.5 } }, 400, 5.0, 1.0, 0.25 },
        // Exactly 1 dB is not more than 1 dB.
        SummaryCase { "edge", { { 300, 1.0, 1.0, 1.0 }, { 400, 1.5, 1.5, 0.0 } }, 400, 1.5, 1.125, 0.25 }));

TEST (SummaryLine, NamesTheFileAndEveryFigure)
{
    Stats s;
    s.seconds = 4.8;
    s.peak = 6.66;
    s.mean = 0.574;
    // The share is a fraction here and a percentage in the line: 0.1437 prints as 14.4 %.
    s.shareAbove1 = 0.1437;
    const auto line = summaryLine ("demo.wav", s, 123.45);
    EXPECT_EQ (line,
               "demo.wav: 4.80 s, reduction peak 6.7 dB, mean 0.57 dB, above 1 dB 14.4 % of the time, "
               "123.5x realtime");
}
} // namespace
} // namespace deess::render
