/*
 * Checks how text typed for a setting becomes a number or an error message. A table of cases feeds
 * one parameterised test, which finds the case's row in deess::settings() with findRow, hands row
 * and text to parseValue and checks ok, value and message of the result. A plain test after it
 * pins the positions findRow gives for a few ids. The wording of a range is taken from the row,
 * but whether a text lies inside it is fixed by the table, so changing a row's limits can turn a
 * case over.
 */
#include <deess-render/SettingValues.h>
#include <deess/Settings.h>

#include <gtest/gtest.h>

namespace deess::render
{
namespace
{
// Each outcome has its own branch in the test: value wants ok and an empty message, outOfRange
// wants the number and the row's range in the message, refused wants "malformed value" and the id.
enum class Expect
{
    value,
    outOfRange,
    refused
};

struct ValueCase
{
    const char* id;
    const char* text;
    Expect expect;
    // Compared with the result for value and built into the expected message for outOfRange. The
    // refused branch never reads it, so those cases carry 0.
    float value;
};

// Googletest prints a failing case through this operator, which it finds because it shares the
// namespace of ValueCase. The quotes keep empty text and outer spaces visible.
std::ostream& operator<< (std::ostream& out, const ValueCase& c)
{
    return out << c.id << "=\"" << c.text << "\"";
}

class SettingValue : public testing::TestWithParam<ValueCase>
{
};

TEST_P (SettingValue, ReadsAsThePluginTakesIt)
{
    const auto& c = GetParam();
    const auto& rows = deess::settings();
    const int index = findRow (rows, c.id);
    // Has to be fatal: index is a subscript below, and -1 cast to size_t would reach far outside
    // the rows.
    ASSERT_GE (index, 0);

    const auto parsed = parseValue (rows[(size_t) index], c.text);
    switch (c.expect)
    {
        case Expect::value:
            ASSERT_TRUE (parsed.ok) << parsed.message;
            // Tolerates a few units in the last place, since a scaled text such as "0.05 s" need
            // not land on exactly the same float as 50.
            EXPECT_FLOAT_EQ (parsed.value, c.value);
            EXPECT_TRUE (parsed.message.isEmpty()) << parsed.message;
            break;
        case Expect::outOfRange:
        {
            // c.value is the number read; the message gives it and the row's range.
            EXPECT_FALSE (parsed.ok) << "read as " << parsed.value;
            const auto& row = rows[(size_t) index];
            const auto range = plainNumber (row.min) + " to " + plainNumber (row.max);
            // The message must give the number after scaling, not the typed text: for freq and
            // "20k" it starts with the id, then 20000 as plainNumber writes it.
            EXPECT_TRUE (
                parsed.message.startsWith (juce::String (c.id) + " " + plainNumber (c.value) + " is out of range"))
                << parsed.message;
            EXPECT_TRUE (parsed.message.contains (range)) << parsed.message;
            break;
        }
        case Expect::refused:
            EXPECT_FALSE (parsed.ok) << "read as " << parsed.value;
            EXPECT_TRUE (parsed.message.contains ("malformed value")) << parsed.message;
            EXPECT_TRUE (parsed.message.contains (c.id)) << parsed.message;
            break;
    }
}

// Scaling comes before the range check: "0.001s" for rel is 1 ms and must be reported as 1. Units
// depend on the row, so "6500 dB" is refused for freq while "-14 dB" is read for thr. A number
// given for a choice is not rounded: "1.5" for mode stays 1.5. "nan" and "inf" count as malformed,
// not as out of range.
INSTANTIATE_TEST_SUITE_P (
    Rows, SettingValue,
    testing::Values (
        // Hertz, with the host text field's kilo suffix.
        ValueCase { "freq", "6500", Expect::value, 6500.0f }, ValueCase { "freq", "6.5k", Expect::value, 6500.0f },
        ValueCase { "freq", "6.5 kHz", Expect::value, 6500.0f },
        ValueCase { "freq", " 6500 Hz ", Expect::value, 6500.0f },
        ValueCase { "freq", "20k", Expect::outOfRange, 20000.0f },
        ValueCase { "freq", "500", Expect::outOfRange, 500.0f }, ValueCase { "freq", "abc", Expect::refused, 0.0f },
        ValueCase { "freq", "x6.5k", Expect::refused, 0.0f }, ValueCase { "freq", "6500 dB", Expect::refused, 0.0f },
        ValueCase { "freq", "", Expect::refused, 0.0f }, ValueCase { "freq", "nan", Expect::refused, 0.0f },
        ValueCase { "freq", "inf", Expect::refused, 0.0f }, ValueCase { "freq", "-", Expect::refused, 0.0f },
        // Decibels.
        ValueCase { "thr", "-14", Expect::value, -14.0f }, ValueCase { "thr", "-14 dB", Expect::value, -14.0f },
        ValueCase { "thr", "+3", Expect::outOfRange, 3.0f }, ValueCase { "thr", "-75", Expect::outOfRange, -75.0f },
        ValueCase { "range", "12.5", Expect::value, 12.5f }, ValueCase { "range", "-3", Expect::outOfRange, -3.0f },
        ValueCase { "out", "-3.5e0", Expect::value, -3.5f },
        // Milliseconds take seconds too.
        ValueCase { "rel", "0.05 s", Expect::value, 50.0f }, ValueCase { "rel", "0.2sec", Expect::value, 200.0f },
        ValueCase { "rel", "120 ms", Expect::value, 120.0f }, ValueCase { "rel", "5", Expect::outOfRange, 5.0f },
        ValueCase { "look", "0", Expect::value, 0.0f }, ValueCase { "look", "50", Expect::outOfRange, 50.0f },
        ValueCase { "mix", "50%", Expect::value, 50.0f }, ValueCase { "mix", "150", Expect::outOfRange, 150.0f },
        ValueCase { "width", "2 oct", Expect::value, 2.0f }, ValueCase { "width", "0.1", Expect::outOfRange, 0.1f },
        // Choices by name, by a word of the name, or by index.
        ValueCase { "mode", "Wideband", Expect::value, 0.0f }, ValueCase { "mode", "split band", Expect::value, 1.0f },
        ValueCase { "mode", "Split-Band", Expect::value, 1.0f }, ValueCase { "mode", "split", Expect::value, 1.0f },
        ValueCase { "mode", "bell", Expect::value, 2.0f }, ValueCase { "mode", "Dynamic bell", Expect::value, 2.0f },
        ValueCase { "mode", "1.5", Expect::value, 1.5f }, ValueCase { "mode", "7", Expect::outOfRange, 7.0f },
        ValueCase { "mode", "loud", Expect::refused, 0.0f }, ValueCase { "mode", "", Expect::refused, 0.0f },
        ValueCase { "detect", "absolute", Expect::value, 1.0f },
        ValueCase { "detect", "Relative", Expect::value, 0.0f }, ValueCase { "detect", "peak", Expect::refused, 0.0f },
        // Toggles.
        ValueCase { "bypass", "on", Expect::value, 1.0f }, ValueCase { "bypass", "OFF", Expect::value, 0.0f },
        ValueCase { "bypass", "true", Expect::value, 1.0f }, ValueCase { "bypass", "1", Expect::value, 1.0f },
        ValueCase { "bypass", "maybe", Expect::refused, 0.0f }, ValueCase { "bypass", "2", Expect::outOfRange, 2.0f },
        ValueCase { "rel", "0.001s", Expect::outOfRange, 1.0f }, ValueCase { "out", "-24", Expect::value, -24.0f }));

// The numbers are positions in the list, so a row inserted ahead of one of these shifts them. A
// missing id has to give -1, because 0 is already the position of freq.
TEST (SettingRows, AreFoundByIdOnly)
{
    const auto& rows = deess::settings();
    EXPECT_EQ (findRow (rows, "freq"), 0);
    EXPECT_EQ (findRow (rows, "mode"), 9);
    EXPECT_EQ (findRow (rows, "bypass"), 11);
    EXPECT_EQ (findRow (rows, "FREQUENCY"), -1);
    EXPECT_EQ (findRow (rows, "listen"), -1);
}
} // namespace
} // namespace deess::render
