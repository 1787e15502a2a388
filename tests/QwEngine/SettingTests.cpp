/*
 * Pins down the rules of a Setting row: which scale a control ends up with, what range choices and
 * toggles get, when a toggle counts as on, and what a copy with a new label keeps. The scale rules
 * run from a table of rows through effectiveScale; the rest are single tests on rows built by the
 * factory functions. A last test fixes the values HostInfo holds before a host has filled it in.
 */
#include <QwShell/HostInfo.h>
#include <QwShell/Setting.h>

#include <gtest/gtest.h>

namespace qw
{
namespace
{
struct ScaleCase
{
    const char* name;
    Setting row;
    qw::Setting::Scale expected;
};

// GoogleTest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo (const ScaleCase& c, std::ostream* out)
{
    *out << c.name;
}

struct EffectiveScale : testing::TestWithParam<ScaleCase>
{
};

TEST_P (EffectiveScale, WorkedOutFromTheRow)
{
    EXPECT_EQ (GetParam().row.effectiveScale(), GetParam().expected);
}

// A row that names no scale gets it from its unit, with blanks and case ignored, so " MS" means
// time. A named scale beats the unit, as in the "%" row that stays Decibel. Two limits come on
// top: a logarithmic scale needs a minimum above zero, or it turns Linear, and a range with equal
// ends is Linear even when Time was asked for.
INSTANTIATE_TEST_SUITE_P (
    Rows, EffectiveScale,
    testing::Values (
        ScaleCase { "kHz", Setting::number ("f", "F", 1.0f, 20.0f, 2.0f, "kHz"), Setting::Logarithmic },
        ScaleCase { "Hz", Setting::number ("f", "F", 20.0f, 20000.0f, 2.0f, "Hz"), Setting::Logarithmic },
        ScaleCase { "Sec", Setting::number ("t", "T", 0.1f, 5.0f, 1.0f, "Sec"), Setting::Time },
        ScaleCase { "ms", Setting::number ("t", "T", 1.0f, 500.0f, 1.0f, " MS"), Setting::Time },
        ScaleCase { "dBTrailingBlank", Setting::number ("g", "G", -24.0f, 24.0f, 0.0f, "dB "), Setting::Decibel },
        ScaleCase { "percent", Setting::number ("m", "M", 0.0f, 100.0f, 100.0f, "%"), Setting::Linear },
        ScaleCase { "noUnit", Setting::number ("m", "M", 0.0f, 1.0f, 0.0f, ""), Setting::Linear },
        ScaleCase { "logFromZeroIsLinear", Setting::number ("f", "F", 0.0f, 100.0f, 1.0f, "", Setting::Logarithmic),
                    Setting::Linear },
        ScaleCase { "hzFromZeroIsLinear", Setting::number ("f", "F", 0.0f, 100.0f, 1.0f, "Hz"), Setting::Linear },
        ScaleCase { "timeFromZeroStaysTime", Setting::number ("t", "T", 0.0f, 100.0f, 1.0f, "", Setting::Time),
                    Setting::Time },
        ScaleCase { "explicitDecibel", Setting::number ("g", "G", -60.0f, 0.0f, 0.0f, "%", Setting::Decibel),
                    Setting::Decibel },
        ScaleCase { "equalEndsIsLinear", Setting::number ("g", "G", 3.0f, 3.0f, 3.0f, "dB"), Setting::Linear },
        ScaleCase { "equalEndsTimeIsLinear", Setting::number ("t", "T", 5.0f, 5.0f, 5.0f, "ms", Setting::Time),
                    Setting::Linear },
        ScaleCase { "choiceIsLinear", Setting::choice ("c", "C", { "a", "b", "c" }, 1), Setting::Linear },
        ScaleCase { "toggleIsLinear", Setting::toggle ("b", "B", true), Setting::Linear }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST (Setting, ChoiceRangeCoversItsOptions)
{
    // The highest value is the last option's index, but at least 1: a single option would
    // otherwise give the empty range 0 to 0.
    const auto single = Setting::choice ("c", "C", { "only" }, 0);
    EXPECT_EQ (single.kind, Setting::Choice);
    EXPECT_EQ (single.min, 0.0f);
    EXPECT_EQ (single.max, 1.0f);

    // Three options have the indices 0 to 2, and the default is stored as such an index in a
    // float.
    const auto three = Setting::choice ("c", "C", { "a", "b", "c" }, 2);
    EXPECT_EQ (three.max, 2.0f);
    EXPECT_EQ (three.def, 2.0f);
    EXPECT_EQ (three.options.size(), 3);
}

TEST (Setting, ToggleIsOnOnlyAboveAHalf)
{
    // The half itself is off, so the comparison must be strictly greater.
    EXPECT_FALSE (Setting::isOn (0.5f));
    EXPECT_TRUE (Setting::isOn (0.51f));
    EXPECT_FALSE (Setting::isOn (0.0f));
    EXPECT_TRUE (Setting::isOn (1.0f));

    const auto on = Setting::toggle ("b", "B", true);
    EXPECT_EQ (on.kind, Setting::Toggle);
    EXPECT_EQ (on.def, 1.0f);
    EXPECT_EQ (on.max, 1.0f);
    EXPECT_EQ (Setting::toggle ("b", "B", false).def, 0.0f);
}

TEST (Setting, RelabelledKeepsEverythingButTheLabel)
{
    const auto row = Setting::number ("thr", "THRESHOLD", -60.0f, 0.0f, -20.0f, "dB");
    // Gives back a changed copy; the last check makes sure that the source row still has its old
    // label.
    const auto copy = row.relabelled ("Threshold");
    EXPECT_EQ (copy.label, "Threshold");
    EXPECT_EQ (copy.id, "thr");
    EXPECT_EQ (copy.min, -60.0f);
    EXPECT_EQ (copy.def, -20.0f);
    EXPECT_EQ (copy.unit, "dB");
    EXPECT_EQ (row.label, "THRESHOLD");
}

TEST (Setting, PlainRowDefaults)
{
    // A row made without a factory is a usable number from 0 to 1, whose scale is still to be
    // taken from its (empty) unit.
    const Setting row;
    EXPECT_EQ (row.kind, Setting::Number);
    EXPECT_EQ (row.min, 0.0f);
    EXPECT_EQ (row.max, 1.0f);
    EXPECT_EQ (row.def, 0.0f);
    EXPECT_TRUE (row.options.isEmpty());
    EXPECT_TRUE (row.unit.isEmpty());
    EXPECT_EQ (row.scale, Setting::FromUnit);
}

TEST (HostInfo, DefaultsWhenTheHostGivesNothing)
{
    // The tempo and the time signature hold usable values even when nothing came from the host;
    // hasBpm is what tells a real 120 from this stand-by one.
    const HostInfo info;
    EXPECT_EQ (info.bpm, 120.0);
    EXPECT_FALSE (info.hasBpm);
    EXPECT_FALSE (info.playing);
    EXPECT_FALSE (info.hasPosition);
    EXPECT_EQ (info.ppq, 0.0);
    EXPECT_EQ (info.timeSigNumerator, 4);
    EXPECT_EQ (info.timeSigDenominator, 4);
}
} // namespace
} // namespace qw
