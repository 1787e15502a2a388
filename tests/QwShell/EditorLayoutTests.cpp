/*
 * Checks the arithmetic that sizes the editor, with tables of inputs and expected pixels. An
 * opening size comes from the fit scale of the screen area, then the choice between the stored
 * scale and 1, then rounding to whole pixels. Sizes asked for from outside are brought back to the
 * designed aspect, and measured web view widths become a scale and a visible share. The functions
 * are called with plain numbers, so no window is needed.
 */
#include <QwShell/EditorLayout.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// ---------------------------------------------------------------------------------------------
// Rounding

struct RoundCase
{
    double value;
    int expected;
};

void PrintTo (const RoundCase& c, std::ostream* out)
{
    *out << c.value << " rounds to " << c.expected;
}

class RoundHalfEven : public testing::TestWithParam<RoundCase>
{
};

TEST_P (RoundHalfEven, GivesHalvesToTheEvenNeighbour)
{
    EXPECT_EQ (qw::roundHalfEven (GetParam().value), GetParam().expected);
}

// Rounding halves upwards would turn 0.5 into 1 and 2.5 into 3, and rounding them away from zero
// would turn -2.5 into -3. NaN has no integer value and gives 0, which avoids an undefined
// conversion.
INSTANTIATE_TEST_SUITE_P (EditorLayout, RoundHalfEven,
                          testing::Values (RoundCase { 0.5, 0 }, RoundCase { 1.5, 2 }, RoundCase { 2.5, 2 },
                                           RoundCase { 562.5, 562 }, RoundCase { 563.5, 564 }, RoundCase { -0.5, 0 },
                                           RoundCase { -1.5, -2 }, RoundCase { -2.5, -2 }, RoundCase { 2.49, 2 },
                                           RoundCase { 2.51, 3 }, RoundCase { -2.51, -3 }, RoundCase { 7.0, 7 },
                                           RoundCase { std::numeric_limits<double>::quiet_NaN(), 0 }));

// ---------------------------------------------------------------------------------------------
// Fit and opening scales, for the designed 900 x 560

struct OpeningCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must not occur twice in the suite.
    const char* name;
    int areaWidth, areaHeight;
    // 0 stands for nothing stored.
    double storedScale;
    int width, height;
};

std::ostream& operator<< (std::ostream& out, const OpeningCase& c)
{
    return out << c.name;
}

class Opening : public testing::TestWithParam<OpeningCase>
{
};

TEST_P (Opening, FollowsTheStoredScaleWithinTheScreen)
{
    const auto& c = GetParam();
    // The fit is an upper bound on the opening scale, so it has to be worked out first.
    const auto fit = qw::fitScaleFor ({ 0, 0, c.areaWidth, c.areaHeight }, 900, 560);
    const auto size = qw::scaledSize (900, 560, qw::openingScale (c.storedScale, fit));

    EXPECT_EQ (size.x, c.width);
    EXPECT_EQ (size.y, c.height);
}

// A stored scale counts only above 0.39 and up to 2; otherwise 1 is used, and the fit limits
// either. On 1280 x 680 the fit is 680 * 0.86 / 560 = 1.044, so a stored 1.5 opens at 940 x 585.
// On 400 x 300 both sides give less than 0.5 and the smaller, 0.391, is raised to 0.4: 360 x 224.
INSTANTIATE_TEST_SUITE_P (EditorLayout, Opening,
                          testing::Values (OpeningCase { "first_opening", 1920, 1040, 0.0, 900, 560 },
                                           OpeningCase { "stored_1_5", 1920, 1040, 1.5, 1350, 840 },
                                           OpeningCase { "stored_1_5_small_screen", 1280, 680, 1.5, 940, 585 },
                                           OpeningCase { "tiny_screen", 400, 300, 0.0, 360, 224 },
                                           OpeningCase { "stored_just_inside_low", 1920, 1040, 0.3901, 351, 218 },
                                           OpeningCase { "stored_0_39_is_outside", 1920, 1040, 0.39, 900, 560 },
                                           OpeningCase { "stored_2_01_is_outside", 3840, 2160, 2.01, 900, 560 },
                                           OpeningCase { "stored_2_on_a_large_screen", 3840, 2160, 2.0, 1800, 1120 },
                                           OpeningCase { "stored_not_a_number", 1920, 1040,
                                                         std::numeric_limits<double>::quiet_NaN(), 900, 560 }),
                          [] (const testing::TestParamInfo<OpeningCase>& test)
                          { return std::string (test.param.name); });

TEST (FitScale, IsTheSmallerOfTheTwoSidesAndNeverBelowPointFour)
{
    EXPECT_DOUBLE_EQ (qw::fitScaleFor ({ 0, 0, 1920, 1040 }, 900, 560), 1040.0 * 0.86 / 560.0);
    EXPECT_DOUBLE_EQ (qw::fitScaleFor ({ 0, 0, 1000, 2000 }, 900, 560), 1000.0 * 0.88 / 900.0);
    EXPECT_DOUBLE_EQ (qw::fitScaleFor ({ 0, 0, 400, 300 }, 900, 560), 0.4);
    // There is no upper limit at this stage: a very large screen gives about 6.63.
    EXPECT_DOUBLE_EQ (qw::fitScaleFor ({ 0, 0, 7680, 4320 }, 900, 560), 4320.0 * 0.86 / 560.0);
    // A designed size of zero would divide by zero, so the scale falls back to 1.
    EXPECT_DOUBLE_EQ (qw::fitScaleFor ({ 0, 0, 1920, 1040 }, 0, 0), 1.0);
}

// ---------------------------------------------------------------------------------------------
// A size asked for from outside, for the designed 900 x 560 and its limits

struct AskedCase
{
    const char* name;
    // current decides which side leads: if just one side differs from it, the other follows; if
    // both differ, the result fits inside both.
    juce::Point<int> asked, current, room; // room 0 x 0: none
    juce::Point<int> expected;
};

std::ostream& operator<< (std::ostream& out, const AskedCase& c)
{
    return out << c.name;
}

class AskedSize : public testing::TestWithParam<AskedCase>
{
};

TEST_P (AskedSize, FitsInsideBothSidesOrFollowsTheOneThatChanged)
{
    const auto& c = GetParam();
    // After the aspect come the smallest and the largest size. They are 0.4 and 2 times the
    // designed 900 x 560, so both have the same aspect and limiting to them does not distort the
    // editor.
    EXPECT_EQ (qw::sizeKeepingAspect (c.asked, c.current, { 900.0 / 560.0, 360, 224, 1800, 1120 }, c.room), c.expected);
}

constexpr juce::Point<int> designed { 900, 560 }, noRoom {};

// With both sides changed, 1592 x 936 is limited by its height: 936 * 900 / 560 = 1504. With only
// the height changed to 700, the width grows to 1125 although 900 was asked for. A room of 1600 x
// 500 then caps the height at 500 and gives 804. The smallest size is applied last and may exceed
// the room.
INSTANTIATE_TEST_SUITE_P (
    EditorLayout, AskedSize,
    testing::Values (
        AskedCase { "maximised_wide", { 1592, 936 }, designed, noRoom, { 1504, 936 } },
        AskedCase { "wide_and_short", { 1392, 436 }, designed, noRoom, { 701, 436 } },
        AskedCase { "narrow_and_tall", { 1000, 900 }, designed, noRoom, { 1000, 622 } },
        AskedCase { "the_aspect_itself", { 1125, 700 }, designed, noRoom, { 1125, 700 } },
        AskedCase { "taller_only", { 900, 700 }, designed, noRoom, { 1125, 700 } },
        AskedCase { "shorter_only", { 900, 448 }, designed, noRoom, { 720, 448 } },
        AskedCase { "wider_only", { 1200, 560 }, designed, noRoom, { 1200, 747 } },
        AskedCase { "unchanged", designed, designed, noRoom, designed },
        AskedCase { "past_the_largest", { 4000, 3000 }, designed, noRoom, { 1800, 1120 } },
        AskedCase { "below_the_smallest", { 100, 100 }, designed, noRoom, { 360, 224 } },
        AskedCase { "nothing", { 0, 0 }, designed, noRoom, { 360, 224 } },
        AskedCase { "inside_the_room", { 1592, 936 }, designed, { 1600, 1000 }, { 1504, 936 } },
        AskedCase { "the_room_smaller", { 1592, 936 }, designed, { 1125, 700 }, { 1125, 700 } },
        AskedCase { "the_room_short", { 1592, 936 }, designed, { 1600, 500 }, { 804, 500 } },
        // A maximised window its window manager holds larger than the editor: the one
        // side that changed stays inside the other.
        AskedCase { "wider_only_past_the_room", { 1272, 736 }, { 1183, 736 }, { 1272, 736 }, { 1183, 736 } },
        AskedCase { "the_smallest_wins_over_the_room", { 1592, 936 }, designed, { 200, 100 }, { 360, 224 } }),
    [] (const testing::TestParamInfo<AskedCase>& test) { return std::string (test.param.name); });

// ---------------------------------------------------------------------------------------------
// Measuring what shows

struct FitCase
{
    const char* name;
    // In order: the width of the peer, of the host and of the drawing.
    qw::WebViewWidths widths;
    double webScale, clip;
    double expectedScale, expectedClip;
    bool stretched;
};

std::ostream& operator<< (std::ostream& out, const FitCase& c)
{
    return out << c.name;
}

class WebViewFit : public testing::TestWithParam<FitCase>
{
};

TEST_P (WebViewFit, StretchesAClearMismatchOrMeasuresTheShownShare)
{
    const auto& c = GetParam();
    // The third field goes in as false, so a true in the result was set by this call.
    const auto got = qw::fitWebView (c.widths, { c.webScale, c.clip, false });

    EXPECT_DOUBLE_EQ (got.webScale, c.expectedScale);
    EXPECT_DOUBLE_EQ (got.clip, c.expectedClip);
    EXPECT_EQ (got.stretched, c.stretched);
}

// A peer of 1500 over a host of 1000 multiplies the scale by 1.5 and leaves the clip alone. From a
// scale of 3 that would be 4.5, which is out of range, so the clip is measured instead. The clip
// is host over drawing, kept between 0.2 and 1: with 913, 900 and 1000 it is 900 / 1000 = 0.9, not
// 0.913. Any width too small to be a real measurement leaves both values as they were.
INSTANTIATE_TEST_SUITE_P (
    EditorLayout, WebViewFit,
    testing::Values (FitCase { "stretch", { 1500, 1000, 1000 }, 1.0, 0.8, 1.5, 0.8, true },
                     FitCase { "stretch_out_of_range_measures", { 1500, 1000, 1000 }, 3.0, 0.8, 3.0, 1.0, false },
                     FitCase { "shrink", { 600, 900, 900 }, 1.0, 1.0, 600.0 / 900.0, 1.0, true },
                     FitCase { "clip_three_quarters", { 900, 900, 1200 }, 1.0, 1.0, 1.0, 0.75, false },
                     FitCase { "clip_floor", { 900, 900, 9000 }, 1.0, 1.0, 1.0, 0.2, false },
                     FitCase { "drawing_narrower", { 900, 900, 800 }, 1.0, 0.5, 1.0, 1.0, false },
                     // 1.5 % or less is never corrected: 913 / 900 = 1.0144.
                     FitCase { "small_mismatch_measures", { 913, 900, 1000 }, 1.0, 1.0, 1.0, 0.9, false },
                     FitCase { "narrow_peer_skips", { 49, 900, 900 }, 1.2, 0.7, 1.2, 0.7, false },
                     FitCase { "narrow_host_skips", { 900, 49, 900 }, 1.2, 0.7, 1.2, 0.7, false },
                     FitCase { "narrow_drawing_skips", { 900, 900, 0 }, 1.2, 0.7, 1.2, 0.7, false }),
    [] (const testing::TestParamInfo<FitCase>& test) { return std::string (test.param.name); });
} // namespace
