#include "Artefacts.h"
#include "Lv2Direct.h"

#include <support/RealTimeProbe.h>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

/*  The LV2 library instantiated the ways Debian's hosts do it: Audacity hands its block lengths
    over as 8-byte integers, ffmpeg offers neither options nor bounded block lengths. Each once
    kept the plug-in from loading, silently. */
namespace
{
using namespace qw::test;

struct OfferCase
{
    const char* name;
    Lv2Offer offer;
    int block; // beyond the plug-in's own guess when the host names no maximum: it goes in pieces
};

void PrintTo (const OfferCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2Load : public testing::TestWithParam<OfferCase>
{
};

TEST_P (Lv2Load, StartsQuietlyAndPlaysAsTheEngineDoes)
{
    constexpr double rate = 48000.0;
    const auto block = GetParam().block;

    Lv2Direct host;
    ASSERT_NE (host.descriptor(), nullptr) << host.openError();
    ASSERT_TRUE (host.instantiate (rate, GetParam().offer)) << host.instantiateMessages();
    EXPECT_EQ (host.instantiateMessages(), "");

    const auto input = testVoice (rate, 1.0);
    const auto hosted = host.process (input, block);
    EXPECT_EQ (host.latencyPort(), 96.0f);

    juce::String log;
    const auto direct = renderedByEngine (input, rate, block, {}, log);
    ASSERT_GT (direct.getNumSamples(), 0) << log;
    EXPECT_LE (largestDifference (hosted, direct), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (
    HostOffers, Lv2Load,
    testing::Values (OfferCase { "options_with_a_4_byte_maximum", { true, true, true, 4096, 4 }, 4096 },
                     OfferCase { "options_with_an_8_byte_maximum", { true, true, true, 4096, 8 }, 4096 },
                     OfferCase { "options_without_a_maximum", { true, true, true, 0, 4 }, 10000 },
                     OfferCase { "no_options", { true, true, false, 0, 4 }, 10000 },
                     OfferCase { "only_the_urid_map", { true, false, false, 0, 4 }, 10000 }));

/*  A block longer than the host announced, after blocks of uneven lengths, one of them longer than
    the one before: the plug-in takes it in pieces of the length it prepared for, so no block makes
    the audio thread allocate, free or lock, and it plays the long block as those pieces played one
    by one would, a port moved at it included. Where the announced length is a whole number of the
    engine's sub-blocks, the pieces leave every sub-block where it was, and the output is also that
    of an instance prepared for the long block. */
struct LongBlockCase
{
    const char* name;
    Lv2Offer offer;
    int prepared;  // the announced length, or the plug-in's own guess without one
    int longBlock; // several times that
    bool thresholdMovedAtIt;
    bool asPreparedForIt;
};

void PrintTo (const LongBlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2LongBlock : public testing::TestWithParam<LongBlockCase>
{
};

TEST_P (Lv2LongBlock, GoesInPiecesWithoutAllocatingAndPlaysAsThePieces)
{
    constexpr double rate = 48000.0;
    const auto& c = GetParam();
    const auto input = testVoice (rate, 2.0);

    // Announced-length blocks with a shorter one among them, the long block at a quarter of a
    // second, and announced-length blocks to the end.
    std::vector<int> blocks, pieces;
    auto covered = 0, longBlockStart = 0;
    const auto add = [&] (int length)
    {
        blocks.push_back (length);
        for (int piece = 0; piece < length; piece += c.prepared)
            pieces.push_back (juce::jmin (c.prepared, length - piece));
        covered += length;
    };
    while (covered < (int) rate / 4)
        add (blocks.size() == 1 ? c.prepared / 2 + 1 : c.prepared);
    longBlockStart = covered;
    add (c.longBlock);
    while (covered < input.getNumSamples())
        add (c.prepared);

    const auto play = [&] (Lv2Direct& host, const std::vector<int>& lengths, RealTimeProbe* probe)
    {
        return host.process (input, lengths,
                             [&] (int start, const std::function<void()>& run)
                             {
                                 if (c.thresholdMovedAtIt && start == longBlockStart)
                                     host.control (lv2port::thr) = -40.0f;
                                 if (probe != nullptr)
                                     probe->measure (run);
                                 else
                                     run();
                             });
    };

    Lv2Direct host, inPieces;
    ASSERT_TRUE (host.instantiate (rate, c.offer) && inPieces.instantiate (rate, c.offer))
        << host.openError() << host.instantiateMessages();
    RealTimeProbe probe;
    const auto played = play (host, blocks, &probe);
    EXPECT_EQ (probe.counts().allocations, 0);
    EXPECT_EQ (probe.counts().releases, 0);
    EXPECT_EQ (probe.counts().locks, 0);

    EXPECT_EQ (largestDifference (played, play (inPieces, pieces, nullptr)), 0.0f);

    if (c.asPreparedForIt)
    {
        Lv2Direct whole;
        auto offer = c.offer;
        offer.maxBlockLength = c.longBlock;
        ASSERT_TRUE (whole.instantiate (rate, offer)) << whole.instantiateMessages();
        EXPECT_EQ (largestDifference (played, play (whole, blocks, nullptr)), 0.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (
    BlockLengths, Lv2LongBlock,
    testing::Values (
        LongBlockCase { "over_four_times_the_announced_length", { true, true, true, 256, 4 }, 256, 1124, false, true },
        LongBlockCase { "with_the_threshold_moved_at_it", { true, true, true, 256, 4 }, 256, 1124, true, true },
        // Each piece is then one block of the announced length, sub-blocks and all.
        LongBlockCase { "announced_length_off_the_sub_blocks", { true, true, true, 200, 8 }, 200, 900, true, false },
        LongBlockCase {
            "four_times_the_guess_without_a_maximum", { true, true, true, 0, 4 }, 8192, 4 * 8192, true, true }));

TEST (Lv2Refusal, SaysWhyInOneLineWithoutAUridMap)
{
    Lv2Direct host;
    ASSERT_NE (host.descriptor(), nullptr) << host.openError();
    EXPECT_FALSE (host.instantiate (48000.0, { false, true, true, 4096, 4 }));
    EXPECT_EQ (host.instantiateMessages(),
               "Verdigo Deess Lite: cannot start: the host offers no URID map (http://lv2plug.in/ns/ext/urid#map)\n");
}
} // namespace
