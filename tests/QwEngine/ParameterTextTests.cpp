/*
 * Checks the conversions between what a user types or reads and the values and texts inside. Typed
 * text goes through textToValue with a row that supplies the unit, the range and the default;
 * numbers go back to text through valueToText; repairText mends text whose UTF-8 bytes were each
 * taken for a character. The cases sit in tables that feed one parameterised test per conversion,
 * and a separate test covers not-a-number.
 */
#include <QwShell/ParameterText.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using qw::Setting;

// The rows differ in unit and in where zero lies, so that a wrong multiplier, a missed limit and a
// fallback to the default give different results.
const Setting frequencyRow = Setting::number ("freq", "Frequency", 2000.0f, 12000.0f, 6500.0f, "Hz");
const Setting thresholdRow = Setting::number ("thr", "Threshold", -60.0f, 0.0f, -14.0f, "dB");
const Setting rangeRow = Setting::number ("range", "Range", 0.0f, 24.0f, 8.0f, "dB");
const Setting millisecondRow = Setting::number ("time", "Time", 0.0f, 1000.0f, 100.0f, "ms");
// The blanks and the capital are deliberate: the unit must still be taken as seconds, so that "250
// ms" gives 0.25.
const Setting secondRow = Setting::number ("hold", "Hold", 0.0f, 10.0f, 1.0f, " S ");

struct TextCase
{
    // Points at one of the rows above and must not be null, since the printer below reads the
    // row's id.
    const Setting* row;
    const char* text;
    float expected;
};

std::ostream& operator<< (std::ostream& out, const TextCase& c)
{
    return out << c.row->id << " <- \"" << c.text << "\"";
}

class TextToValue : public testing::TestWithParam<TextCase>
{
};

TEST_P (TextToValue, ReadsTheFigureInTheRowsUnitWithinItsRange)
{
    const auto& c = GetParam();
    EXPECT_FLOAT_EQ (qw::textToValue (*c.row, c.text), c.expected);
}

// The number is read from the front, scaled by its suffix, then held to the range: "20k" becomes
// 20000 and ends at 12000. Text without a leading number counts as 0 and is limited too, so "abc"
// gives 2000 for the frequency but 0 for the threshold, not their defaults. The k works for a dB
// row as well: "1k" is 1000 and ends at 24, where a bare 1 would stay 1.
INSTANTIATE_TEST_SUITE_P (
    Typed, TextToValue,
    testing::Values (TextCase { &frequencyRow, "6.5k", 6500.0f }, TextCase { &frequencyRow, "6.5 kHz", 6500.0f },
                     TextCase { &frequencyRow, "6500 Hz", 6500.0f }, TextCase { &frequencyRow, "20k", 12000.0f },
                     TextCase { &frequencyRow, "500", 2000.0f }, TextCase { &frequencyRow, "abc", 2000.0f },
                     TextCase { &frequencyRow, "6.5 k", 6500.0f }, TextCase { &frequencyRow, "x6.5k", 2000.0f },
                     TextCase { &frequencyRow, "  7.25K  ", 7250.0f }, TextCase { &frequencyRow, "inf", 12000.0f },
                     TextCase { &frequencyRow, "-inf", 2000.0f }, TextCase { &thresholdRow, "-14", -14.0f },
                     TextCase { &thresholdRow, "-14 dB", -14.0f }, TextCase { &thresholdRow, "+3", 0.0f },
                     TextCase { &thresholdRow, "abc", 0.0f }, TextCase { &thresholdRow, "-1e3", -60.0f },
                     TextCase { &rangeRow, "1k", 24.0f }, TextCase { &rangeRow, "12.5", 12.5f },
                     TextCase { &rangeRow, "abc", 0.0f }, TextCase { &millisecondRow, "0.05 s", 50.0f },
                     TextCase { &millisecondRow, "0.05 sec", 50.0f },
                     TextCase { &millisecondRow, "0.05 Seconds", 50.0f }, TextCase { &millisecondRow, "5", 5.0f },
                     TextCase { &millisecondRow, "5 ms", 5.0f }, TextCase { &millisecondRow, "0.5s", 500.0f },
                     TextCase { &secondRow, "250 ms", 0.25f }, TextCase { &secondRow, "2 s", 2.0f },
                     TextCase { &secondRow, "2", 2.0f }));

// A text that reads as not-a-number must not put the host parameter outside its range.
TEST (TextToValueNotANumber, GivesTheRowsDefault)
{
    // In these rows the default differs from what unreadable text gives (for the threshold -14
    // against 0), so the two paths can't be mistaken for each other.
    for (const auto* row : { &frequencyRow, &thresholdRow, &rangeRow, &millisecondRow })
    {
        for (const auto* text : { "nan", "NaN", " -nan ", "nan k" })
        {
            const auto v = qw::textToValue (*row, text);
            EXPECT_EQ (v, row->def) << row->id << " <- " << text;
        }
    }
}

struct ValueCase
{
    float value;
    const char* expected;
};

std::ostream& operator<< (std::ostream& out, const ValueCase& c)
{
    return out << c.value << " -> " << c.expected;
}

class ValueToText : public testing::TestWithParam<ValueCase>
{
};

TEST_P (ValueToText, WritesDecimalsByMagnitude)
{
    EXPECT_EQ (qw::valueToText (GetParam().value), juce::String (GetParam().expected));
}

// From 100 up in magnitude there are no decimals, from 10 one, below that two; the sign plays no
// part. Exact halves go to the even neighbour: 2000.5 gives 2000 but 2001.5 gives 2002.
INSTANTIATE_TEST_SUITE_P (
    Written, ValueToText,
    testing::Values (ValueCase { 6500.0f, "6500" }, ValueCase { 2000.4f, "2000" }, ValueCase { 2000.5f, "2000" },
                     ValueCase { 2001.5f, "2002" }, ValueCase { -100.5f, "-100" }, ValueCase { -101.5f, "-102" },
                     ValueCase { 100.0f, "100" }, ValueCase { -100.0f, "-100" }, ValueCase { 99.94f, "99.9" },
                     ValueCase { -14.0f, "-14.0" }, ValueCase { 24.0f, "24.0" }, ValueCase { 12.5f, "12.5" },
                     ValueCase { 10.0f, "10.0" }, ValueCase { -9.5f, "-9.50" }, ValueCase { 8.0f, "8.00" },
                     ValueCase { 0.3f, "0.30" }, ValueCase { 0.0f, "0.00" }, ValueCase { 123456.5f, "123456" }));

struct RepairCase
{
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    juce::String text;
    juce::String expected;
};

std::ostream& operator<< (std::ostream& out, const RepairCase& c)
{
    return out << c.name;
}

// Builds a text from character codes, so that a byte such as 0xc3 stands in it as a character of
// its own, whatever encoding the source file or compiler uses.
juce::String chars (std::initializer_list<juce::juce_wchar> codes)
{
    juce::String s;
    for (auto c : codes)
        s += juce::String::charToString (c);
    return s;
}

class Repair : public testing::TestWithParam<RepairCase>
{
};

TEST_P (Repair, DecodesOnlyWellFormedUtf8ReadAsBytes)
{
    EXPECT_EQ (qw::repairText (GetParam().text), GetParam().expected);
}

// A good sequence shrinks to one character: 0xc3 0xa9 gives (3 << 6) | 0x29 = 0xe9. Otherwise the
// text must come back unchanged, which covers lone or cut sequences, overlong forms and
// surrogates. In the last case the first two codes would decode, but 0x20ac is too large for a
// byte, so the text can't be misread bytes and stays whole.
INSTANTIATE_TEST_SUITE_P (
    Texts, Repair,
    testing::Values (RepairCase { "two_byte", chars ({ 'C', 'a', 'f', 0xc3, 0xa9 }), chars ({ 'C', 'a', 'f', 0xe9 }) },
                     RepairCase { "degree", chars ({ 0xc2, 0xb0, 'C' }), chars ({ 0xb0, 'C' }) },
                     RepairCase { "three_byte", chars ({ 0xe2, 0x82, 0xac }), chars ({ 0x20ac }) },
                     RepairCase { "four_byte", chars ({ 0xf0, 0x9f, 0x8e, 0xb5 }), chars ({ 0x1f3b5 }) },
                     RepairCase { "plain_ascii", "FREQUENCY", "FREQUENCY" },
                     RepairCase { "latin1_alone", chars ({ 'C', 'a', 'f', 0xe9 }), chars ({ 'C', 'a', 'f', 0xe9 }) },
                     RepairCase { "bad_continuation", chars ({ 0xc3, 'A' }), chars ({ 0xc3, 'A' }) },
                     RepairCase { "overlong", chars ({ 0xc0, 0xaf }), chars ({ 0xc0, 0xaf }) },
                     RepairCase { "surrogate", chars ({ 0xed, 0xa0, 0x80 }), chars ({ 0xed, 0xa0, 0x80 }) },
                     RepairCase { "cut_short", chars ({ 'x', 0xe2, 0x82 }), chars ({ 'x', 0xe2, 0x82 }) },
                     RepairCase { "already_wide", chars ({ 0xc3, 0xa9, 0x20ac }), chars ({ 0xc3, 0xa9, 0x20ac }) }),
    [] (const testing::TestParamInfo<RepairCase>& test) { return std::string (test.param.name); });
} // namespace
