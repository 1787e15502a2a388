/*
 * Checks how the renderer reads its command line by handing argument lists to parseOptions; no
 * program is run and no audio file is needed. What comes back carries an error text and the
 * options. Refused lines are matched against a piece of the error, while the tests of accepted
 * lines mostly insist on an empty error before they look at the options. Engine values are
 * compared as whole lists or by index, so their order is checked along with their size.
 */
#include "Files.h"

#include <deess-render/Options.h>

#include <gtest/gtest.h>

namespace deess::render
{
namespace
{
juce::StringArray words (std::initializer_list<const char*> list)
{
    juce::StringArray a;
    for (const auto* w : list)
        a.add (w);
    return a;
}

struct BadLine
{
    // Printed by the stream operator below, so that a failing case shows this name instead of its
    // raw bytes.
    const char* name;
    std::vector<const char*> args;
    // A piece of the expected error, which may stand anywhere in the text.
    const char* message;
};

std::ostream& operator<< (std::ostream& out, const BadLine& c)
{
    return out << c.name;
}

class RefusedCommandLine : public testing::TestWithParam<BadLine>
{
};

TEST_P (RefusedCommandLine, SaysWhatIsWrong)
{
    juce::StringArray args;
    for (const auto* a : GetParam().args)
        args.add (a);
    const auto parsed = parseOptions (args);
    EXPECT_TRUE (parsed.error.contains (GetParam().message)) << "error: " << parsed.error;
}

// Several rows sit just past a limit, as 65537 does for a block of at most 65536. A short piece
// such as "--block takes" only ties the complaint to its option, so the rest of that message can
// change without breaking the row.
INSTANTIATE_TEST_SUITE_P (
    Lines, RefusedCommandLine,
    testing::Values (
        BadLine { "nothing", {}, "give an input and an output" },
        BadLine { "inputOnly", { "in.wav" }, "give an input and an output" },
        BadLine { "threeFiles", { "a.wav", "b.wav", "c.wav" }, "give an input and an output" },
        BadLine { "unknownOption", { "--wat", "a", "b" }, "unknown option --wat" },
        BadLine { "missingValue", { "a", "b", "--thr" }, "--thr needs a value" },
        BadLine { "flagWithValue", { "--bypass=1", "a", "b" }, "--bypass takes no value" },
        BadLine { "badNumber", { "--thr", "loud", "a", "b" }, "malformed value \"loud\" for thr" },
        BadLine { "unknownSetting", { "--set", "gain=3", "a", "b" }, "unknown setting \"gain\"" },
        BadLine { "setWithoutValue", { "--set", "rel", "a", "b" }, "--set takes ID=VALUE" },
        BadLine { "badChoice", { "--set", "mode=loud", "a", "b" }, "malformed value \"loud\" for mode" },
        BadLine { "listen", { "--listen", "loud", "a", "b" }, "--listen takes off, cut or band" },
        BadLine { "blockZero", { "--block", "0", "a", "b" }, "--block takes" },
        BadLine { "blockWord", { "--block", "big", "a", "b" }, "--block takes" },
        BadLine { "bits", { "--bits", "20", "a", "b" }, "--bits takes 16, 24 or 32" },
        BadLine {
            "blockLarge", { "--block", "65537", "a", "b" }, "--block takes a whole number of samples from 1 to 65536" },
        BadLine { "everyLarge", { "--report-every", "2000000000", "a", "b" }, "from 1 to 1073741824" },
        BadLine { "rateHigh", { "--demo", "--rate", "200000", "o.wav" }, "from 8000 to 192000 Hz" },
        BadLine { "thrHigh", { "--thr", "99", "a", "b" }, "thr 99 is out of range: thr takes -60 to 0 dB" },
        BadLine { "freqLow", { "--freq", "100", "a", "b" }, "freq 100 is out of range: freq takes 2000 to 12000 Hz" },
        BadLine { "rangeNegative", { "--range", "-5", "a", "b" }, "range -5 is out of range: range takes 0 to 24 dB" },
        BadLine { "formatUnknown", { "--out-dir", "d", "--format", "mp3", "a" }, "--format takes wav, flac or aiff" },
        BadLine { "formatWithOut", { "--format", "flac", "a", "b" }, "--format is for --out-dir" },
        BadLine { "emptyOutput", { "a", "" }, "a file name is empty" },
        BadLine { "emptyInput", { "", "b" }, "a file name is empty" },
        BadLine { "emptyFolder", { "--out-dir", "", "a" }, "--out-dir needs a folder name" },
        BadLine { "everyZero", { "--report-every", "0", "a", "b" }, "--report-every takes" },
        BadLine { "rateWithoutDemo", { "--rate", "44100", "a", "b" }, "--rate is for --demo" },
        BadLine { "rateLow", { "--demo", "--rate", "4000", "o.wav" }, "--rate takes" },
        BadLine { "demoWithInput", { "--demo", "in.wav", "out.wav" }, "--demo takes one output" },
        BadLine { "demoOutDir", { "--demo", "--out-dir", "d" }, "--demo writes one file" },
        BadLine { "outDirEmpty", { "--out-dir", "d" }, "--out-dir needs at least one input" },
        BadLine { "plotForMany", { "--out-dir", "d", "--plot", "p.png", "a", "b" }, "use them with one input" }));

TEST (CommandLine, TakesTheLiteDefaultsWhenNothingIsSet)
{
    const auto parsed = parseOptions (words ({ "in.wav", "out.wav" }));
    ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
    const auto& o = parsed.options;
    ASSERT_EQ (o.inputs.size(), 1u);
    EXPECT_EQ (o.inputs[0], "in.wav");
    EXPECT_EQ (o.output, "out.wav");
    EXPECT_FALSE (o.usesFullEngine());
    // The Lite's list has four values and the full one twelve, so equality also shows that the
    // values are meant for the Lite.
    EXPECT_EQ (o.engineValues(), test::liteDefaults());
    EXPECT_EQ (o.block, 512);
    EXPECT_EQ (o.bits, 0); // each format's own depth
    EXPECT_TRUE (o.align);
    EXPECT_TRUE (o.listen.isEmpty());
    EXPECT_TRUE (o.format.isEmpty()); // each input's own
}

TEST (CommandLine, PutsTheLiteOptionsInTheLiteOrder)
{
    // Options are given both with = and with a space, and 7k must read as 7000. The flag --bypass
    // has no value of its own and becomes 1 in the last place.
    const auto parsed = parseOptions (words ({ "--freq=7k", "--thr", "-20", "--range", "12", "--bypass", "a", "b" }));
    ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
    EXPECT_EQ (parsed.options.engineValues(), (std::vector<float> { 7000.0f, -20.0f, 12.0f, 1.0f }));
}

TEST (CommandLine, FillsTheFullEngineFromTheLiteWhereSetLeavesIt)
{
    const auto parsed = parseOptions (
        words ({ "--freq", "9000", "--set", "look=5", "--set", "mode=wideband", "--set=detect=absolute", "a", "b" }));
    ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
    ASSERT_TRUE (parsed.options.usesFullEngine());
    // Only the places the line sets differ from the Lite's defaults: freq at 0, look at 7, mode at
    // 9 and detect at 10. Words become numbers, wideband 0 and absolute 1, each unlike the default
    // in its place. In --set=detect=absolute only the first = ends the option's name.
    auto expected = test::fullForLite();
    expected[0] = 9000.0f;
    expected[7] = 5.0f;
    expected[9] = 0.0f;
    expected[10] = 1.0f;
    EXPECT_EQ (parsed.options.engineValues(), expected);
}

TEST (CommandLine, TakesValuesAtTheEdgesOfTheirRanges)
{
    // The limits themselves are allowed: 0 is the top of thr, 24 the top of range and 2000 the
    // bottom of freq.
    const auto parsed =
        parseOptions (words ({ "--thr", "0", "--set", "mix=100", "--range", "24", "--freq", "2k", "a", "b" }));
    ASSERT_TRUE (parsed.error.isEmpty()) << parsed.error;
    // Setting mix brings in the full engine, so thr is at 2 and range at 3, where the Lite's order
    // has them at 1 and 2.
    const auto values = parsed.options.engineValues();
    EXPECT_EQ (values[0], 2000.0f);
    EXPECT_EQ (values[2], 0.0f);
    EXPECT_EQ (values[3], 24.0f);
    EXPECT_EQ (values[5], 100.0f);
}

TEST (CommandLine, ReadsTheOtherModes)
{
    // With --demo the one file name is the output, as the voice is built in.
    auto demo = parseOptions (words ({ "--demo", "--rate", "44100", "-q", "o.wav" }));
    ASSERT_TRUE (demo.error.isEmpty()) << demo.error;
    EXPECT_TRUE (demo.options.demo);
    EXPECT_EQ (demo.options.rate, 44100.0);
    EXPECT_EQ (demo.options.output, "o.wav");
    EXPECT_TRUE (demo.options.quiet);

    // With --out-dir each file name is an input; three names without it are refused.
    auto batch = parseOptions (words ({ "--out-dir", "d", "--no-align", "--block", "64", "a", "b", "c" }));
    ASSERT_TRUE (batch.error.isEmpty()) << batch.error;
    EXPECT_EQ (batch.options.outDir, "d");
    EXPECT_EQ (batch.options.inputs.size(), 3u);
    EXPECT_FALSE (batch.options.align);
    EXPECT_EQ (batch.options.block, 64);

    // After -- nothing is read as an option, so a file name may begin with a dash.
    auto dashed = parseOptions (words ({ "--listen", "cut", "--bits", "24", "--", "-in.wav", "out.wav" }));
    ASSERT_TRUE (dashed.error.isEmpty()) << dashed.error;
    EXPECT_EQ (dashed.options.inputs[0], "-in.wav");
    EXPECT_EQ (dashed.options.listen, "cut");
    EXPECT_EQ (dashed.options.bits, 24);

    EXPECT_TRUE (parseOptions (words ({ "--help" })).options.help);
    EXPECT_TRUE (parseOptions (words ({ "--version" })).options.version);

    auto flac = parseOptions (words ({ "--out-dir", "d", "--format", "flac", "--bits", "16", "a" }));
    ASSERT_TRUE (flac.error.isEmpty()) << flac.error;
    EXPECT_EQ (flac.options.format, "flac");
}

TEST (CommandLine, ReportsAboutThirtyTimesASecondUnlessTold)
{
    // The default is a thirtieth of a second in samples: 48000 / 30 = 1600, 44100 / 30 = 1470. A
    // number given by the user is already in samples, so it stays 500 at 96 kHz.
    const auto plain = parseOptions (words ({ "a", "b" })).options;
    EXPECT_EQ (plain.reportInterval (48000.0), 1600);
    EXPECT_EQ (plain.reportInterval (44100.0), 1470);
    EXPECT_EQ (plain.reportInterval (96000.0), 3200);
    const auto told = parseOptions (words ({ "--report-every", "500", "a", "b" })).options;
    EXPECT_EQ (told.reportInterval (96000.0), 500);
}
} // namespace
} // namespace deess::render
