/*
 * Runs the deess-render program on files made in a Scratch folder and checks what a caller can
 * see: the exit code, standard output, standard error and the files left behind. Where audio is
 * written, the expected samples mostly come from test::runDirect, given the same input and
 * settings, and are compared exactly. Failures share one test body, to which each case brings its
 * own files, arguments and a piece of the expected message. Further tests cover an interrupted
 * render, the summary line, the warning about the detection band, and the help and version texts.
 */
#include "Files.h"

#include <deess-render/AudioFiles.h>
#include <deess-render/Options.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <sys/wait.h>

namespace deess::render
{
namespace
{
using test::Scratch;

// Lets the case tables hold plain vectors. An empty list gives an empty array, to which the tests
// then add the file names.
juce::StringArray words (const std::vector<juce::String>& list)
{
    juce::StringArray a;
    for (const auto& w : list)
        a.add (w);
    return a;
}

// The first sample at which two buffers differ, or -1; they must have the same shape.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int& channel)
{
    // Channels are the inner loop, so the earliest moment of difference is found, and channel is
    // left at the one that differed. The comparison is exact, and a NaN differs even from another
    // NaN. When nothing differs, channel is left one past the last channel and must not be used as
    // an index.
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (channel = 0; channel < a.getNumChannels(); ++channel)
            if (a.getSample (channel, i) != b.getSample (channel, i))
                return i;
    return -1;
}

void expectSameAudio (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& want)
{
    // The shapes come first because firstDifference reads both buffers by the size of the first. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ (got.getNumChannels(), want.getNumChannels());
    ASSERT_EQ (got.getNumSamples(), want.getNumSamples());
    int channel = 0;
    const int at = firstDifference (got, want, channel);
    // The message is built only when the check fails, and then channel and at both name a real
    // sample. After a match, channel would be out of range, but nothing reads it.
    EXPECT_EQ (at, -1) << "channel " << channel << ": " << got.getSample (channel, std::max (at, 0)) << " against "
                       << want.getSample (channel, std::max (at, 0));
}

//==============================================================================
struct EngineCase
{
    const char* name;
    std::vector<juce::String> args;
    // Says which engine the direct run uses. In the table it is true for the cases that pass
    // --set, even listenBandFull, whose expected values are fullForLite's unchanged.
    bool fullEngine;
    // What the direct run is given, written out by hand rather than read from args, so a mistake
    // in the program's parsing shows as different audio. For the Lite product the order is freq,
    // thr, range, bypass.
    std::vector<float> values;
    // Empty where the case has no --listen, otherwise the same word that follows it in args.
    juce::String listen;
    int block;
    double rate;
    int channels;
};

// Google Test prints a failing parameter through this; without it the report would show the raw
// bytes of the struct.
std::ostream& operator<< (std::ostream& out, const EngineCase& c)
{
    return out << c.name;
}

// Starts from fullForLite's values and replaces the listed ones. As the cases below pair them, the
// indices are 0 freq, 1 width, 2 thr, 3 range, 4 rel, 5 mix, 6 out, 7 look, 8 link, 9 mode and 10
// detect, so a change in the engine's row order has to be followed here. An index is not checked
// against the size, and if one is given twice the later value stays.
std::vector<float> fullWith (std::initializer_list<std::pair<int, float>> changes)
{
    auto v = test::fullForLite();
    for (const auto& [index, value] : changes)
        v[(size_t) index] = value;
    return v;
}

class UnalignedOutput : public testing::TestWithParam<EngineCase>
{
};

// Each case is rendered twice, by the program and by runDirect. --no-align belongs to the
// comparison: the direct output still carries the engine's delay, and an aligned file would be
// shifted against it.
TEST_P (UnalignedOutput, IsTheEnginesOwnSampleForSample)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto input = test::testVoice (c.rate, 0.6, c.channels);
    const auto in = scratch.file ("in.wav"), out = scratch.file ("out.wav");
    // Written at 32 bits so that the file holds the buffer's samples unrounded; the direct run
    // below is fed from the buffer, not from the file.
    test::writeAudio (in, input, c.rate, 32);

    auto args = words (c.args);
    args.addArray (
        { "--quiet", "--no-align", "--block", juce::String (c.block), in.getFullPathName(), out.getFullPathName() });
    const auto run = test::runProgram (args);
    // Stops here with the program's own error text, rather than going on to read an output that
    // may not exist.
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.err, "");

    const auto got = test::readAudio (out);
    EXPECT_EQ (got.rate, c.rate);
    EXPECT_TRUE (got.isFloat);
    const auto want = test::runDirect (input, c.rate, { c.fullEngine, c.values, c.listen, c.block });
    expectSameAudio (got.samples, want);
}

// Beyond the settings themselves, the cases cover ways of writing them: 9k means 9000, and a mode
// may be given by name, wideband for 0 and Dynamic bell for 2. The block sizes do not always
// divide the input: 0.6 s at 44100 Hz is 26460 samples, which 333 does not go into, so the end of
// the file falls inside a block.
INSTANTIATE_TEST_SUITE_P (
    Engines, UnalignedOutput,
    testing::Values (
        EngineCase { "liteDefaults", {}, false, test::liteDefaults(), {}, 512, 48000.0, 2 },
        EngineCase { "liteValues",
                     { "--freq", "9k", "--thr", "-30", "--range", "12" },
                     false,
                     { 9000.0f, -30.0f, 12.0f, 0.0f },
                     {},
                     100,
                     44100.0,
                     2 },
        EngineCase { "liteBypassMono", { "--bypass" }, false, { 6500.0f, -14.0f, 8.0f, 1.0f }, {}, 64, 96000.0, 1 },
        // Values at the edges of their ranges are taken as they are.
        EngineCase { "liteAtTheLimits",
                     { "--freq", "12000", "--thr", "-60", "--range", "24" },
                     false,
                     { 12000.0f, -60.0f, 24.0f, 0.0f },
                     {},
                     512,
                     48000.0,
                     2 },
        EngineCase {
            "fullAtTheLimits",
            { "--set", "rel=10", "--set", "mix=0", "--set", "out=24", "--freq", "2000", "--thr", "0", "--range", "0" },
            true,
            fullWith ({ { 4, 10.0f }, { 5, 0.0f }, { 6, 24.0f }, { 0, 2000.0f }, { 2, 0.0f }, { 3, 0.0f } }),
            {},
            512,
            48000.0,
            2 },
        EngineCase { "fullWideband",
                     { "--set", "mode=wideband", "--set", "look=5", "--set", "detect=absolute" },
                     true,
                     fullWith ({ { 9, 0.0f }, { 7, 5.0f }, { 10, 1.0f } }),
                     {},
                     512,
                     48000.0,
                     2 },
        EngineCase {
            "fullBell",
            { "--set", "width=2", "--set", "rel=200", "--set", "mix=50", "--set", "out=-3", "--set", "link=0", "--set",
              "mode=Dynamic bell", "--thr", "-30" },
            true,
            fullWith (
                { { 1, 2.0f }, { 4, 200.0f }, { 5, 50.0f }, { 6, -3.0f }, { 8, 0.0f }, { 9, 2.0f }, { 2, -30.0f } }),
            {},
            333,
            44100.0,
            2 },
        EngineCase { "listenCut",
                     { "--listen", "cut", "--thr", "-40" },
                     false,
                     { 6500.0f, -40.0f, 8.0f, 0.0f },
                     "cut",
                     512,
                     48000.0,
                     2 },
        EngineCase { "listenBandFull",
                     { "--listen", "band", "--set", "mode=split" },
                     true,
                     test::fullForLite(),
                     "band",
                     256,
                     48000.0,
                     1 }));

//==============================================================================
class AlignedOutput : public testing::TestWithParam<std::pair<double, int>>
{
};

TEST_P (AlignedOutput, KeepsEverySoundAtItsSample)
{
    // The delay is the expected look-ahead in samples, given by the table rather than asked of the
    // program: 2 ms at 44100 Hz is 88.2 samples, taken as 88.
    const auto [rate, delay] = GetParam();
    Scratch scratch;
    // A third of the way in, the click has silence on both sides and room to move later: at 48000
    // Hz it sits at 4800 of 14400 samples, and 96 more stay well inside the file.
    const int n = (int) (0.3 * rate), click = n / 3;
    juce::AudioBuffer<float> input (2, n);
    input.clear();
    // The two channels differ in size and sign, so swapped or mixed channels would not pass for
    // the input.
    input.setSample (0, click, 0.9f);
    input.setSample (1, click, -0.6f);
    const auto in = scratch.file ("click.wav");
    test::writeAudio (in, input, rate, 32);

    const auto render = [&] (const juce::StringArray& extra, const juce::String& name)
    {
        auto args = extra;
        args.addArray ({ "--quiet", in.getFullPathName(), scratch.file (name).getFullPathName() });
        const auto run = test::runProgram (args);
        // An ASSERT cannot stand in a lambda that returns a value, so a failed run is noted here
        // and the read below still takes place.
        EXPECT_EQ (run.code, 0) << run.err;
        return test::readAudio (scratch.file (name)).samples;
    };

    // Bypassed, the engine hands back its delayed input: aligned, that is the input itself.
    expectSameAudio (render ({ "--bypass" }, "bypassed.wav"), input);

    // Without alignment the whole output comes late by the delay, so at 48000 Hz the click is
    // expected at 4896 instead of 4800, at its full height.
    juce::AudioBuffer<float> late (2, n);
    late.clear();
    late.setSample (0, click + delay, 0.9f);
    late.setSample (1, click + delay, -0.6f);
    expectSameAudio (render ({ "--bypass", "--no-align" }, "late.wav"), late);

    // Turned down over the whole band, the click still peaks where it went in, already reduced
    // by the look-ahead; unaligned it peaks the delay later.
    const auto peakOf = [] (const juce::AudioBuffer<float>& x)
    {
        // Looks at the first channel only. The comparison is strict, so of equal peaks the
        // earliest is given, and silence gives 0.
        int at = 0;
        for (int i = 0; i < x.getNumSamples(); ++i)
            if (std::abs (x.getSample (0, i)) > std::abs (x.getSample (0, at)))
                at = i;
        return at;
    };
    const auto aligned = render ({ "--set", "mode=wideband", "--thr", "-40" }, "aligned.wav");
    const auto raw = render ({ "--set", "mode=wideband", "--thr", "-40", "--no-align" }, "raw.wav");
    // The aligned file keeps the input's length although the engine's output runs late, so taking
    // off the delay must not cost samples at the end.
    ASSERT_EQ (aligned.getNumSamples(), n);
    EXPECT_EQ (peakOf (aligned), click);
    // Below 0.45, half of the 0.9 that went in, so the gain is already more than 6 dB down on the
    // click's own sample.
    EXPECT_LT (std::abs (aligned.getSample (0, click)), 0.9f * 0.5f);
    EXPECT_EQ (peakOf (raw), click + delay);
}

// The look-ahead of 2 ms in whole samples at each rate.
INSTANTIATE_TEST_SUITE_P (Rates, AlignedOutput,
                          testing::Values (std::make_pair (44100.0, 88), std::make_pair (48000.0, 96),
                                           std::make_pair (96000.0, 192)));

TEST (AlignedOutput, FollowsALongerLookAheadOfTheFullEngine)
{
    Scratch scratch;
    const double rate = 48000.0;
    const auto input = test::testVoice (rate, 0.5, 2);
    const auto in = scratch.file ("in.wav"), out = scratch.file ("out.wav");
    test::writeAudio (in, input, rate, 32);
    const auto run = test::runProgram ({ "--quiet", "--set", "look=10", in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.code, 0) << run.err;

    const auto got = test::readAudio (out).samples;
    ASSERT_EQ (got.getNumSamples(), input.getNumSamples());
    // Index 7 is look, so the direct run gets the same 10 ms as the program. Its output is not
    // aligned and still starts with the delay.
    const auto direct = test::runDirect (input, rate, { true, fullWith ({ { 7, 10.0f } }), {}, 512 });
    // 10 ms at 48000 Hz. Sample i of the file must equal sample i + 480 of the direct run. The
    // file's last 480 samples have no partner there and are not compared, and neither is the
    // second channel.
    const int delay = 480;
    for (int i = 0; i + delay < input.getNumSamples(); ++i)
        ASSERT_EQ (got.getSample (0, i), direct.getSample (0, i + delay)) << "at " << i;
}

//==============================================================================
struct FormatCase
{
    const char* format;
    // The depth the input file is written at, which decides how the test voice is rounded before
    // the engine gets it.
    int inBits;
    double rate;
    int channels;
    // Given to --bits. 32 means floating point, while 16 and 24 mean whole-number samples.
    int outBits;
};

// Gives labels such as wav16_44100_2ch_to16: the input's format and depth, its rate, its channels
// and the output's depth.
std::ostream& operator<< (std::ostream& out, const FormatCase& c)
{
    return out << c.format << c.inBits << "_" << (int) c.rate << "_" << c.channels << "ch_to" << c.outBits;
}

class FileFormats : public testing::TestWithParam<FormatCase>
{
};

TEST_P (FileFormats, WriteTheEnginesOutputAtTheInputsRateAndChannels)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto in = scratch.file (juce::String ("in.") + c.format), out = scratch.file ("out.wav");
    test::writeAudio (in, test::testVoice (c.rate, 0.4, c.channels), c.rate, c.inBits, c.format);
    // The engine gets what the file holds, after its own rounding.
    const auto decoded = test::readAudio (in);
    ASSERT_EQ (decoded.samples.getNumChannels(), c.channels);

    // No settings and no --block are passed, so the result has to match a direct run with
    // liteDefaults in blocks of 512.
    const auto run = test::runProgram (
        { "--quiet", "--no-align", "--bits", juce::String (c.outBits), in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.code, 0) << run.err;

    const auto got = test::readAudio (out);
    EXPECT_EQ (got.rate, c.rate);
    EXPECT_EQ (got.bits, c.outBits);
    EXPECT_EQ (got.isFloat, c.outBits == 32);
    ASSERT_EQ (got.samples.getNumChannels(), c.channels);
    ASSERT_EQ (got.samples.getNumSamples(), decoded.samples.getNumSamples());

    const auto want = test::runDirect (decoded.samples, c.rate, { false, test::liteDefaults(), {}, 512 });
    // The number of steps from zero to full scale, 32768 at 16 bits and 8388608 at 24. By default
    // nearbyint rounds 2.5 steps to 2 and 3.5 to 4. The formula below has no clamp, so it holds
    // only for output under full scale: 1.0 would need step 32768, one more than 16 bits can
    // store.
    const double scale = std::ldexp (1.0, c.outBits - 1);
    for (int ch = 0; ch < c.channels; ++ch)
    {
        for (int i = 0; i < want.getNumSamples(); ++i)
        {
            const double x = want.getSample (ch, i);
            // No dither: the nearest step, a tie to the even one.
            const double expected = c.outBits == 32 ? x : std::nearbyint (x * scale) / scale;
            // Exact equality is fair here, because a float has 24 significant bits and so holds
            // each 16 or 24 bit step without rounding.
            ASSERT_EQ ((double) got.samples.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
        }
    }
}

// The output is WAV throughout, while the input's format changes. Some cases keep the depth, some
// raise it, and some lower it from 24 to 16, where the rounding matters most.
INSTANTIATE_TEST_SUITE_P (
    Formats, FileFormats,
    testing::Values (FormatCase { "wav", 16, 44100.0, 2, 16 }, FormatCase { "wav", 24, 48000.0, 1, 24 },
                     FormatCase { "wav", 32, 96000.0, 2, 32 }, FormatCase { "wav", 16, 96000.0, 1, 24 },
                     FormatCase { "aiff", 16, 48000.0, 2, 32 }, FormatCase { "aiff", 24, 44100.0, 1, 16 },
                     FormatCase { "flac", 16, 48000.0, 1, 32 }, FormatCase { "flac", 24, 96000.0, 2, 16 },
                     FormatCase { "flac", 24, 44100.0, 2, 24 }, FormatCase { "wav", 24, 22050.0, 2, 32 }));

//==============================================================================
struct FailureCase
{
    const char* name;
    // Makes what the case needs in the folder and gives the arguments.
    std::function<juce::StringArray (const Scratch&)> setUp;
    // Only a piece of the expected line. The test looks for it anywhere after the fixed start, so
    // paths and other changing parts can be left out.
    const char* message;
};

std::ostream& operator<< (std::ostream& out, const FailureCase& c)
{
    return out << c.name;
}

// Gives a full path for the command line; the cases also use it for files that are meant to be
// missing.
juce::String path (const Scratch& s, const char* name)
{
    return s.file (name).getFullPathName();
}

// Writes a valid 24 bit file of 0.2 s named in.wav and gives its full path. Cases call it right
// inside their argument lists, which is early enough: the set-up ends before the program starts.
juce::String goodInput (const Scratch& s, int channels = 2)
{
    const auto file = s.file ("in.wav");
    test::writeAudio (file, test::testVoice (48000.0, 0.2, channels), 48000.0, 24);
    return file.getFullPathName();
}

class Failure : public testing::TestWithParam<FailureCase>
{
};

TEST_P (Failure, GivesOneLineAndCodeTwoAndWritesNothing)
{
    Scratch scratch;
    auto args = GetParam().setUp (scratch);
    // Listed after the set-up, so the case's own files belong to the expected state and only what
    // the program adds or removes can make a difference.
    const auto before = scratch.names();
    // Added behind the case's arguments, so the program has to take an option that follows the
    // file names. It also keeps the summary from standard output, which is expected to be empty.
    args.add ("--quiet");
    const auto run = test::runProgram (args);

    EXPECT_EQ (run.code, 2);
    const auto lines = run.errLines();
    ASSERT_EQ (lines.size(), 1u) << run.err;
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the line begins with the prefix.
    EXPECT_EQ (lines[0].rfind ("deess-render: error: ", 0), 0u) << lines[0];
    EXPECT_NE (lines[0].find (GetParam().message), std::string::npos) << lines[0];
    EXPECT_EQ (run.out, "");
    // No output, no temporary left behind, the input untouched.
    EXPECT_EQ (scratch.names(), before);
}

INSTANTIATE_TEST_SUITE_P (
    Paths, Failure,
    testing::Values (
        FailureCase { "missingInput",
                      [] (const Scratch& s) {
                          return juce::StringArray { path (s, "none.wav"), path (s, "out.wav") };
                      },
                      "no such file" },
        FailureCase { "notAudio",
                      [] (const Scratch& s)
                      {
                          // The name ends in .wav but the content is text, so the refusal has to
                          // come from what the file holds.
                          s.file ("notes.wav").replaceWithText ("these are words, not samples");
                          return juce::StringArray { path (s, "notes.wav"), path (s, "out.wav") };
                      },
                      "not a WAV, AIFF or FLAC file" },
        FailureCase { "wavCutInItsHeader",
                      [] (const Scratch& s)
                      {
                          goodInput (s);
                          juce::MemoryBlock bytes;
                          s.file ("in.wav").loadFileAsData (bytes);
                          // Thirty bytes keep the RIFF and WAVE marks, which fill the first 12, so
                          // the file is still known as WAV. Even the smallest plain header takes
                          // 44 bytes, so the cut falls before any audio.
                          s.file ("head.wav").replaceWithData (bytes.getData(), 30);
                          return juce::StringArray { path (s, "head.wav"), path (s, "out.wav") };
                      },
                      "head.wav: the file ends before its audio" },
        FailureCase { "inputIsFolder",
                      [] (const Scratch& s)
                      {
                          s.file ("sub").createDirectory();
                          return juce::StringArray { path (s, "sub"), path (s, "out.wav") };
                      },
                      "it is a folder" },
        FailureCase { "threeChannels",
                      [] (const Scratch& s)
                      {
                          juce::AudioBuffer<float> three (3, 480);
                          three.clear();
                          test::writeAudio (s.file ("three.wav"), three, 48000.0, 16);
                          return juce::StringArray { path (s, "three.wav"), path (s, "out.wav") };
                      },
                      "has 3 channels" },
        FailureCase { "unknownSetting",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--set", "drive=3", goodInput (s), path (s, "out.wav") };
                      },
                      "unknown setting \"drive\"" },
        FailureCase { "malformedNumber",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--thr", "abc", goodInput (s), path (s, "out.wav") };
                      },
                      "malformed value \"abc\" for thr" },
        FailureCase { "malformedChoice",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--set", "mode=loud", goodInput (s), path (s, "out.wav") };
                      },
                      "malformed value \"loud\" for mode" },
        FailureCase { "unknownOption",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--gain", goodInput (s), path (s, "out.wav") };
                      },
                      "unknown option --gain" },
        FailureCase { "missingFolder",
                      [] (const Scratch& s) {
                          return juce::StringArray { goodInput (s), path (s, "nowhere/out.wav") };
                      },
                      "does not exist" },
        FailureCase { "outputIsFolder",
                      [] (const Scratch& s)
                      {
                          s.file ("taken").createDirectory();
                          return juce::StringArray { goodInput (s), path (s, "taken") };
                      },
                      "it is a folder" },
        FailureCase { "outputUnderAFile",
                      [] (const Scratch& s) {
                          // The parent of the output is a regular file here, and it is reported
                          // just as a missing folder is.
                          return juce::StringArray { goodInput (s), path (s, "in.wav") + "/out.wav" };
                      },
                      "does not exist" },
        FailureCase { "overwriteInput",
                      [] (const Scratch& s) {
                          return juce::StringArray { goodInput (s), path (s, "in.wav") };
                      },
                      "would overwrite the input" },
        FailureCase { "batchIntoTheInputsFolder",
                      [] (const Scratch& s) {
                          // The output folder is the one the input lies in, so a batch, which
                          // keeps the file's name, would land on in.wav itself.
                          return juce::StringArray { "--out-dir", s.get().getFullPathName(), goodInput (s) };
                      },
                      "would overwrite the input" },
        FailureCase { "overwriteInputThroughLink",
                      [] (const Scratch& s)
                      {
                          const auto in = goodInput (s);
                          // The input has to exist first so that the link points at a real file.
                          // The two paths differ as text and lead to the same file, so comparing
                          // names alone would miss it.
                          s.file ("in.wav").createSymbolicLink (s.file ("alias.wav"), false);
                          return juce::StringArray { in, path (s, "alias.wav") };
                      },
                      "would overwrite the input" },
        FailureCase { "plotOverInput",
                      [] (const Scratch& s) {
                          // The plot is aimed at the input while OUT is fine, so the check has to
                          // cover the side outputs too.
                          return juce::StringArray { "--plot", path (s, "in.wav"), goodInput (s), path (s, "out.wav") };
                      },
                      "would overwrite the input" },
        FailureCase {
            "sameFileTwice",
            [] (const Scratch& s) {
                // The report and the audio share one path, and whichever came second would replace
                // the first.
                return juce::StringArray { "--report-json", path (s, "out.wav"), goodInput (s), path (s, "out.wav") };
            },
            "would be written twice" },
        FailureCase { "notWavFlacOrAiff",
                      [] (const Scratch& s) {
                          return juce::StringArray { goodInput (s), path (s, "out.mp3") };
                      },
                      "writes WAV, FLAC or AIFF" },
        FailureCase { "floatFlac",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--bits", "32", goodInput (s), path (s, "out.flac") };
                      },
                      "FLAC and AIFF hold 16 or 24 bits" },
        FailureCase { "floatAiffCopy",
                      [] (const Scratch& s)
                      {
                          // out.wav could hold 32 bits, so the refusal is owed to the AIFF copy of
                          // the input alone.
                          return juce::StringArray { "--bits",        "32",
                                                     "--write-input", path (s, "copy.aiff"),
                                                     goodInput (s),   path (s, "out.wav") };
                      },
                      "FLAC and AIFF hold 16 or 24 bits" },
        FailureCase { "standardInputNotWav",
                      [] (const Scratch& s) {
                          return juce::StringArray { "-", path (s, "out.wav") };
                      },
                      "cannot read standard input: not a WAV stream" },
        FailureCase { "standardInputInABatch",
                      [] (const Scratch& s) {
                          // The folder out is not made either, yet the one line has to be about
                          // standard input.
                          return juce::StringArray { "--out-dir", path (s, "out"), "-" };
                      },
                      "standard input (-) goes with one OUT" },
        FailureCase { "plotToStandardOutput",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--plot", "-", goodInput (s), path (s, "out.wav") };
                      },
                      "only IN and OUT can be -" },
        FailureCase { "plotOfStandardInput",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--plot", path (s, "p.png"), "-", path (s, "out.wav") };
                      },
                      "--plot needs the input's length" },
        FailureCase {
            "plotFolderMissing",
            [] (const Scratch& s) {
                return juce::StringArray { "--plot", path (s, "no/p.png"), goodInput (s), path (s, "out.wav") };
            },
            "does not exist" },
        FailureCase { "badBits",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--bits", "20", goodInput (s), path (s, "out.wav") };
                      },
                      "--bits takes 16, 24 or 32" },
        FailureCase { "batchNameClash",
                      [] (const Scratch& s)
                      {
                          s.file ("x").createDirectory();
                          s.file ("y").createDirectory();
                          s.file ("out").createDirectory();
                          // With --format wav both inputs would become out/a.wav: they share the
                          // name a and differ only in folder and extension, neither of which
                          // reaches the output's name.
                          test::writeAudio (s.file ("x/a.wav"), test::testVoice (48000.0, 0.1, 1), 48000.0, 16);
                          test::writeAudio (s.file ("y/a.flac"), test::testVoice (48000.0, 0.1, 1), 48000.0, 16,
                                            "flac");
                          return juce::StringArray { "--out-dir", path (s, "out"),     "--format",
                                                     "wav",       path (s, "x/a.wav"), path (s, "y/a.flac") };
                      },
                      "would be written twice" }));

// A value outside its range is refused with the range, before anything is written.
INSTANTIATE_TEST_SUITE_P (
    OutOfRange, Failure,
    testing::Values (
        FailureCase { "thrHigh",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--thr", "99", goodInput (s), path (s, "out.wav") };
                      },
                      "thr 99 is out of range: thr takes -60 to 0 dB" },
        FailureCase { "freqLow",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--freq", "100", goodInput (s), path (s, "out.wav") };
                      },
                      "freq 100 is out of range: freq takes 2000 to 12000 Hz" },
        FailureCase { "freqHighInKilo",
                      [] (const Scratch& s) {
                          // The k is worked out before the range is checked, so the message speaks
                          // of 20000 and not of 20k.
                          return juce::StringArray { "--freq", "20k", goodInput (s), path (s, "out.wav") };
                      },
                      "freq 20000 is out of range: freq takes 2000 to 12000 Hz" },
        FailureCase { "rangeNegative",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--range", "-5", goodInput (s), path (s, "out.wav") };
                      },
                      "range -5 is out of range: range takes 0 to 24 dB" },
        FailureCase { "setMix",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--set", "mix=150", goodInput (s), path (s, "out.wav") };
                      },
                      "mix 150 is out of range: mix takes 0 to 100 %" },
        FailureCase { "setReleaseInSeconds",
                      [] (const Scratch& s) {
                          // The unit is converted first: 0.001 s is 1 ms, which is below the 10 ms
                          // minimum, and the message gives the converted number.
                          return juce::StringArray { "--set", "rel=0.001s", goodInput (s), path (s, "out.wav") };
                      },
                      "rel 1 is out of range: rel takes 10 to 500 ms" },
        FailureCase { "setModeIndex",
                      [] (const Scratch& s) {
                          // A mode can also be given by its index. There are three, 0 to 2, so 3
                          // is the first one refused.
                          return juce::StringArray { "--set", "mode=3", goodInput (s), path (s, "out.wav") };
                      },
                      "mode 3 is out of range: mode takes 0 to 2" },
        FailureCase { "setBypassNumber",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--set", "bypass=2", goodInput (s), path (s, "out.wav") };
                      },
                      "bypass 2 is out of range: bypass takes 0 to 1" },
        FailureCase { "blockLarge",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--block", "70000", goodInput (s), path (s, "out.wav") };
                      },
                      "--block takes a whole number of samples from 1 to 65536, not \"70000\"" },
        FailureCase { "reportEveryZero",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--report-every", "0", goodInput (s), path (s, "out.wav") };
                      },
                      "--report-every takes a whole number of samples from 1 to 1073741824" },
        FailureCase { "rateLow",
                      [] (const Scratch& s) {
                          // --demo takes the place of an input, so the only file name is the
                          // output. 7999 is one below the lowest rate allowed.
                          return juce::StringArray { "--demo", "--rate", "7999", path (s, "out.wav") };
                      },
                      "--rate takes a sample rate from 8000 to 192000 Hz" },
        FailureCase { "bitsEight",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--bits", "8", goodInput (s), path (s, "out.wav") };
                      },
                      "--bits takes 16, 24 or 32" },
        FailureCase { "emptyOutputName",
                      [] (const Scratch& s) {
                          return juce::StringArray { goodInput (s), "" };
                      },
                      "a file name is empty" },
        FailureCase { "batchFloatFlac",
                      [] (const Scratch& s) {
                          return juce::StringArray { "--out-dir", path (s, "out"), "--format", "flac", "--bits",
                                                     "32",        goodInput (s) };
                      },
                      "--format flac holds 16 or 24 bits" },
        FailureCase { "batchFloatOfAFlacInput",
                      [] (const Scratch& s)
                      {
                          // With no --format each file keeps its own. in.wav could be written at
                          // 32 bits but a.flac could not, and that one file stops the whole batch
                          // before anything is rendered, unlike an unreadable input in the batch
                          // test further down.
                          test::writeAudio (s.file ("a.flac"), test::testVoice (48000.0, 0.1, 1), 48000.0, 16, "flac");
                          return juce::StringArray { "--out-dir", path (s, "out"), "--bits",
                                                     "32",        goodInput (s),   path (s, "a.flac") };
                      },
                      "cannot write a.flac in its own format, FLAC, at 32 bits" }));

TEST (Failure, LeavesAnEarlierOutputAsItWas)
{
    Scratch scratch;
    const auto in = goodInput (scratch);
    const auto out = scratch.file ("out.wav");
    ASSERT_TRUE (out.replaceWithText ("an earlier render"));
    // The input and OUT are both fine; only the folder for the plot is missing. The run must fail
    // without having touched the earlier out.wav.
    const auto run = test::runProgram ({ "--quiet", "--plot", path (scratch, "no/p.png"), in, out.getFullPathName() });
    EXPECT_EQ (run.code, 2);
    EXPECT_EQ (out.loadFileAsString(), "an earlier render");
    // The complete list of names, so a temporary file left in the folder would show too.
    EXPECT_EQ (scratch.names(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST (Failure, InOneFileOfABatchStillRendersTheOthers)
{
    Scratch scratch;
    scratch.file ("out").createDirectory();
    test::writeAudio (scratch.file ("good.wav"), test::testVoice (48000.0, 0.2, 2), 48000.0, 16);
    scratch.file ("bad.wav").replaceWithText ("not audio");
    // The bad file is named first, so the good one is rendered only if the program goes on after
    // an error.
    const auto run = test::runProgram (
        { "--quiet", "--out-dir", path (scratch, "out"), path (scratch, "bad.wav"), path (scratch, "good.wav") });
    // One failed file is enough for code 2, although the other was written.
    EXPECT_EQ (run.code, 2);
    ASSERT_EQ (run.errLines().size(), 1u) << run.err;
    EXPECT_NE (run.err.find ("bad.wav"), std::string::npos);
    EXPECT_TRUE (scratch.file ("out/good.wav").existsAsFile());
    EXPECT_FALSE (scratch.file ("out/bad.wav").exists());
}

TEST (Failure, ByInterruptRemovesTheUnfinishedFile)
{
    Scratch scratch;
    // A minute at one sample per block: long enough to be caught under way.
    test::writeAudio (scratch.file ("in.wav"), test::testVoice (8000.0, 60.0, 2), 8000.0, 16);
    const auto before = scratch.names();
    // Returns while the program is still running, so this test has to wait for the process itself.
    // One sample per block makes 480000 blocks out of the 60 s at 8000 Hz.
    const int pid =
        test::startProgram ({ "--quiet", "--block", "1", path (scratch, "in.wav"), path (scratch, "out.wav") });
    ASSERT_GT (pid, 0);

    // Wait for the temporary file to appear, then interrupt.
    int status = 0;
    bool exited = false;
    // Ends when the folder holds one more name, or when the program is gone, which keeps the test
    // from waiting forever on a render that failed early.
    while (scratch.names().size() == before.size() && ! exited)
    {
        // With WNOHANG, waitpid gives 0 while the program runs and its pid once it has ended. That
        // second answer also uses up the exit status, so the pid must not be signalled or waited
        // for afterwards; the assertion after the loop sees to that.
        exited = waitpid (pid, &status, WNOHANG) == pid;
        juce::Thread::sleep (1);
    }
    ASSERT_FALSE (exited) << "the render ended before it could be interrupted";
    kill (pid, SIGINT);
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    // The program has to die of the signal itself. If it removed its file and then exited
    // normally, with whatever code, this would fail, and a calling shell could not tell that it
    // had been interrupted.
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT);
    // The same names as before the start: neither the temporary file nor a partial out.wav
    // remains.
    EXPECT_EQ (scratch.names(), before);
}

//==============================================================================
TEST (Summary, IsOneLineOnStandardOutputAndNoProgressAwayFromATerminal)
{
    Scratch scratch;
    const auto in = goodInput (scratch);
    // Runs without --quiet, unlike the other renders here, since the summary is what is being
    // tested.
    const auto run = test::runProgram ({ in, path (scratch, "out.wav") });
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.err, "");
    // Only the fixed start and end of the line are checked, because the figures between them
    // depend on the engine and on the machine's speed. The 0.20 s is the length goodInput writes.
    EXPECT_EQ (run.out.rfind ("out.wav: 0.20 s, reduction peak ", 0), 0u) << run.out;
    EXPECT_NE (run.out.find ("x realtime\n"), std::string::npos) << run.out;
    EXPECT_EQ (std::count (run.out.begin(), run.out.end(), '\n'), 1);

    // Writes to the same out.wav again: an output left by an earlier run is replaced without a
    // word.
    const auto quiet = test::runProgram ({ "--quiet", in, path (scratch, "out.wav") });
    EXPECT_EQ (quiet.code, 0);
    EXPECT_EQ (quiet.out, "");
    EXPECT_EQ (quiet.err, "");
}

struct BandCase
{
    double rate;
    // Goes to the program ahead of --quiet and the file names. The last entry also serves as the
    // case's label.
    std::vector<juce::String> options;
    const char* warning; // empty: none
};

// Gives 8000 for a case without options, and 16000_7200 or 16000_freq=7199 for one with them.
std::ostream& operator<< (std::ostream& out, const BandCase& c)
{
    return out << (int) c.rate << (c.options.empty() ? "" : "_" + c.options.back().toStdString());
}

class DetectionBand : public testing::TestWithParam<BandCase>
{
};

// The band's centre at or above 45 % of the rate is beyond what the file can carry: a warning,
// and the render goes on.
TEST_P (DetectionBand, AboveWhatTheRateHoldsIsWarnedOf)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto in = scratch.file ("in.wav");
    test::writeAudio (in, test::testVoice (c.rate, 0.2, 1), c.rate, 16);
    auto args = words (c.options);
    args.addArray ({ "--quiet", in.getFullPathName(), path (scratch, "out.wav") });
    const auto run = test::runProgram (args);
    EXPECT_EQ (run.code, 0);
    EXPECT_TRUE (scratch.file ("out.wav").existsAsFile());
    // The first character of an empty string is its ending zero, so this picks the cases that
    // expect no warning.
    if (*c.warning == 0)
    {
        EXPECT_EQ (run.err, "");
        return;
    }
    ASSERT_EQ (run.errLines().size(), 1u) << run.err;
    // The whole line is compared, with the input's full path in it. --quiet was given, so it does
    // not silence warnings.
    EXPECT_EQ (run.errLines()[0], "deess-render: warning: " + in.getFullPathName().toStdString() + ": " + c.warning);
}

// The limit is 0.45 of the rate: 3600 Hz at 8000, 7200 at 16000 and 9922.5 at 22050. At 16000 Hz
// the two sides of it are tested, 7200 warned of and 7199 not. The 8000 Hz case gives no
// frequency, so the default of 6500 is what lies too high. At 44100 Hz the limit is 19845, beyond
// the highest freq allowed.
INSTANTIATE_TEST_SUITE_P (
    Rates, DetectionBand,
    testing::Values (
        BandCase { 8000.0,
                   {},
                   "the detection band at 6500 Hz lies above what its 8000 Hz rate can hold (up to 3600 Hz, "
                   "nine tenths of half the rate): the de-esser can hardly act; give a lower --freq" },
        BandCase { 16000.0, {}, "" },
        BandCase { 16000.0,
                   { "--freq", "7200" },
                   "the detection band at 7200 Hz lies above what its 16000 Hz rate can hold (up to 7200 Hz, "
                   "nine tenths of half the rate): the de-esser can hardly act; give a lower --freq" },
        BandCase { 16000.0, { "--set", "freq=7199" }, "" },
        BandCase { 22050.0,
                   { "--freq", "12000" },
                   "the detection band at 12000 Hz lies above what its 22050 Hz rate can hold (up to 9922.5 Hz, "
                   "nine tenths of half the rate): the de-esser can hardly act; give a lower --freq" },
        BandCase { 44100.0, { "--freq", "12000" }, "" }));

TEST (Help, ListsTheOptionsAndSucceeds)
{
    const auto run = test::runProgram ({ "--help" });
    EXPECT_EQ (run.code, 0);
    for (const char* option :
         { "--freq",     "--thr",   "--range",       "--bypass",       "--set",  "--listen", "--block",
           "--no-align", "--bits",  "--report-json", "--report-every", "--plot", "--demo",   "--rate",
           "--out-dir",  "--quiet", "--format",      "--write-input",  "--help", "--version" })
        EXPECT_NE (run.out.find (option), std::string::npos) << option;
    // Each exit code the program gives, with what it means.
    for (const int code : { exitCode::done, exitCode::failed, exitCode::inputShort })
        EXPECT_NE (run.out.find ("\n  " + std::to_string (code) + "  "), std::string::npos) << code;
}

TEST (Version, NamesTheProgramTheProductAndItsMaker)
{
    const auto run = test::runProgram ({ "--version" });
    EXPECT_EQ (run.code, 0);
    // The version macro is joined to its neighbours as a string literal when this is compiled. The
    // output must match to the last character, the line end included.
    EXPECT_EQ (run.out, "deess-render " DEESS_RENDER_VERSION " (Verdigo Deess Lite by Quarrow)\n");
    EXPECT_EQ (run.err, "");
}
} // namespace
} // namespace deess::render
