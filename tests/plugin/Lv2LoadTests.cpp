#include "Artefacts.h"
#include "Lv2Direct.h"

#include <gtest/gtest.h>

#include <ostream>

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
    int block; // beyond the plug-in's own guess when the host names no maximum: its buffers grow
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

TEST (Lv2Refusal, SaysWhyInOneLineWithoutAUridMap)
{
    Lv2Direct host;
    ASSERT_NE (host.descriptor(), nullptr) << host.openError();
    EXPECT_FALSE (host.instantiate (48000.0, { false, true, true, 4096, 4 }));
    EXPECT_EQ (host.instantiateMessages(),
               "Verdigo Deess Lite: cannot start: the host offers no URID map (http://lv2plug.in/ns/ext/urid#map)\n");
}
} // namespace
