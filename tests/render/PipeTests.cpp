/*
 * Runs the program as a shell user would, with "-" for standard input or output, and checks its
 * samples against a render of the same input from file to file. Typically a test writes a
 * synthetic voice into its own Scratch, gets the reference from renderFile, runs the program again
 * through a pipe, on a stream or into another format, and hands both results to expectSameSamples.
 * That comparison is exact, so both runs need the same depth and options that act on the sound.
 * The closed-pipe test needs no reference: it looks at the exit code and the message.
 */
#include "Files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace deess::render
{
namespace
{
using test::quoted;
using test::Scratch;

// The input at bits per sample, and the program's file-to-file render of it with extra options.
struct Rendered
{
    juce::File in, out;
};

// The file names are fixed, so a second call with the same scratch writes over the first one's
// files. A failed run is recorded with EXPECT_EQ because ASSERT_EQ cannot be used in a function
// that returns a value; the caller carries on and meets the bad file itself.
Rendered renderFile (const Scratch& scratch, int inBits, const juce::StringArray& extra, double seconds = 0.5)
{
    Rendered r { scratch.file ("in.wav"), scratch.file ("file.wav") };
    test::writeAudio (r.in, test::testVoice (48000.0, seconds, 2), 48000.0, inBits);
    auto args = extra;
    args.addArray ({ "--quiet", r.in.getFullPathName(), r.out.getFullPathName() });
    const auto run = test::runProgram (args);
    EXPECT_EQ (run.code, 0) << run.err;
    return r;
}

// There is no tolerance. got must be leaveOut samples shorter than want, and its own last leaveOut
// samples are not compared: with leaveOut 1000 and 24000 samples in want, got must have 23000, of
// which the first 22000 are checked. The sizes are asserted first because the loops index want by
// got's sizes.
void expectSameSamples (const juce::File& got, const juce::File& want, int leaveOut = 0)
{
    const auto a = test::readAudio (got), b = test::readAudio (want);
    ASSERT_EQ (a.samples.getNumChannels(), b.samples.getNumChannels()) << got.getFileName();
    ASSERT_EQ (a.samples.getNumSamples() + leaveOut, b.samples.getNumSamples()) << got.getFileName();
    EXPECT_EQ (a.rate, b.rate);
    for (int c = 0; c < a.samples.getNumChannels(); ++c)
        for (int i = 0; i + leaveOut < a.samples.getNumSamples(); ++i)
            ASSERT_EQ (a.samples.getSample (c, i), b.samples.getSample (c, i))
                << got.getFileName() << " channel " << c << " sample " << i;
}

struct PipeCase
{
    const char* name;
    int inBits;
    // Joined with spaces and split again by the shell, so an option can hold neither a space nor a
    // single quote.
    std::vector<juce::String> options;
    // With $IN, $OUT and $DEESS_RENDER.
    const char* pipeline;
};

// GoogleTest prints parameters with this operator, so a failure shows the case's name rather than
// the bytes of the struct.
std::ostream& operator<< (std::ostream& out, const PipeCase& c)
{
    return out << c.name;
}

class Pipeline : public testing::TestWithParam<PipeCase>
{
};

TEST_P (Pipeline, GivesTheFileToFileRender)
{
    const auto& c = GetParam();
    Scratch scratch;
    juce::StringArray options;
    for (const auto& o : c.options)
        options.add (o);
    const auto rendered = renderFile (scratch, c.inBits, options);
    const auto out = scratch.file ("piped.wav");

    // The assignments end at the semicolon, so they are in place before the shell expands the
    // pipeline; set directly in front of a command, they would come too late for its arguments.
    // The pipelines leave $OPTIONS unquoted so that "--bits 24" becomes two arguments and an empty
    // list none.
    const auto run = test::runShell ("IN=" + quoted (rendered.in) + " OUT=" + quoted (out) + " OPTIONS='"
                                     + options.joinIntoString (" ") + "'; " + c.pipeline);
    ASSERT_EQ (run.code, 0) << run.err;
    expectSameSamples (out, rendered.out);
    // The summary goes to standard error, out of the stream's way.
    EXPECT_NE (run.err.find ("standard output: 0.50 s, reduction peak "), std::string::npos) << run.err;
}

// sox carries integer samples exactly and ffmpeg float ones.
INSTANTIATE_TEST_SUITE_P (
    Tools, Pipeline,
    testing::Values (PipeCase { "sox24",
                                24,
                                { "--bits", "24" },
                                "sox \"$IN\" -t wav - | \"$DEESS_RENDER\" $OPTIONS - - | sox -t wav - \"$OUT\"" },
                     PipeCase { "sox16",
                                16,
                                { "--bits", "16", "--thr", "-30" },
                                "sox \"$IN\" -t wav - | \"$DEESS_RENDER\" $OPTIONS - - | sox -t wav - \"$OUT\"" },
                     PipeCase {
                         "ffmpegFloat",
                         32,
                         {},
                         "ffmpeg -nostdin -v error -i \"$IN\" -c:a pcm_f32le -f wav - | \"$DEESS_RENDER\" $OPTIONS - - "
                         "| ffmpeg -nostdin -v error -y -f wav -i - -c:a pcm_f32le \"$OUT\"" }));

TEST (StandardOutput, HoldsOnlyTheStreamWithItsLengthWhenTheInputIsAFile)
{
    Scratch scratch;
    const auto rendered = renderFile (scratch, 24, {});
    const auto run = test::runProgram ({ rendered.in.getFullPathName(), "-" });
    ASSERT_EQ (run.code, 0) << run.err;
    const auto lines = run.errLines();
    ASSERT_EQ (lines.size(), 1u) << run.err;
    // rfind from position 0 can match only at the start, so this asks whether the line begins with
    // the text.
    EXPECT_EQ (lines[0].rfind ("standard output: 0.50 s, reduction peak ", 0), 0u) << lines[0];

    ASSERT_GT (run.out.size(), 8u);
    const auto* b = reinterpret_cast<const unsigned char*> (run.out.data());
    // Bytes 4 to 7 of a WAV header give, low byte first, the size of all that follows them: a
    // stream of 1000 bytes would say 992. The top byte is made unsigned before the shift by 24,
    // which could otherwise reach the sign bit.
    EXPECT_EQ (b[4] | (b[5] << 8) | (b[6] << 16) | ((juce::uint32) b[7] << 24), (juce::uint32) run.out.size() - 8);
    const auto streamed = scratch.file ("streamed.wav");
    streamed.replaceWithData (run.out.data(), run.out.size());
    expectSameSamples (streamed, rendered.out);
}

TEST (StandardInput, WithoutALengthInItsHeaderIsReadToTheEnd)
{
    Scratch scratch;
    const auto rendered = renderFile (scratch, 16, { "--bits", "16" });

    // The file's own header with the sizes a writer that cannot seek back leaves: none.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (rendered.in.loadFileAsData (bytes));
    auto* b = static_cast<unsigned char*> (bytes.getData());
    const char* tag = "data";
    // The four bytes after this tag are the sample chunk's size. tag + 4 leaves the string's
    // closing zero out of the search.
    const auto data = std::search (b, b + bytes.getSize(), tag, tag + 4);
    ASSERT_NE (data, b + bytes.getSize());
    std::fill (b + 4, b + 8, 0);
    std::fill (data + 4, data + 8, 0);
    const auto headerless = scratch.file ("stream.bin");
    headerless.replaceWithData (bytes.getData(), bytes.getSize());

    const auto out = scratch.file ("out.wav");
    const auto run = test::runProgram ({ "--quiet", "--bits", "16", "-", out.getFullPathName() }, headerless);
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.err, "");
    expectSameSamples (out, rendered.out);

    // A stream cut short ends the input there; all but the look-ahead's worth before the cut is
    // as in the whole render.
    const auto cutShort = scratch.file ("short.bin");
    // A 16-bit stereo frame takes 4 bytes, so 1000 frames go and 23000 of the 24000 stay.
    cutShort.replaceWithData (bytes.getData(), bytes.getSize() - 4 * 1000);
    // This writes over out.wav, which the comparison above has finished with.
    const auto run2 = test::runProgram ({ "--quiet", "--bits", "16", "-", out.getFullPathName() }, cutShort);
    ASSERT_EQ (run2.code, 0) << run2.err;
    const auto whole = test::readAudio (rendered.out), part = test::readAudio (out);
    ASSERT_EQ (part.samples.getNumSamples(), whole.samples.getNumSamples() - 1000);
    // With 23000 samples left, 0 to 22903 are compared. The last 96 depend on input after the cut,
    // which only the whole render had.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i + 96 < part.samples.getNumSamples(); ++i)
            ASSERT_EQ (part.samples.getSample (c, i), whole.samples.getSample (c, i)) << c << " " << i;
}

TEST (StandardOutput, ClosedEarlyEndsTheRenderWithAMessage)
{
    Scratch scratch;
    const auto in = scratch.file ("in.wav"), err = scratch.file ("err.txt"), code = scratch.file ("code.txt");
    // Ten seconds in stereo come to 960000 samples, far more than a pipe holds, so the program is
    // still writing when head leaves. A short render could fit in the pipe's buffer and end
    // normally.
    test::writeAudio (in, test::testVoice (48000.0, 10.0, 2), 48000.0, 32);
    // The pipeline's own status is head's, so the program's is saved to a file from inside the
    // braces, where $? still refers to it.
    const auto run = test::runShell ("{ \"$DEESS_RENDER\" " + quoted (in) + " - 2>" + quoted (err) + "; echo $? >"
                                     + quoted (code) + "; } | head -c 1000 >/dev/null");
    ASSERT_EQ (run.code, 0) << run.err;
    // Exit code 2, not the death by signal a shell shows as 141.
    EXPECT_EQ (code.loadFileAsString().trim(), "2");
    EXPECT_EQ (err.loadFileAsString().trim(),
               "deess-render: error: cannot write standard output: its reader closed it before the end (broken pipe)");
}

//==============================================================================
class OtherFormats : public testing::TestWithParam<int>
{
};

TEST_P (OtherFormats, ReadBackAsTheWavAtTheirDepth)
{
    const int bits = GetParam(); // 0: each format's default
    Scratch scratch;
    // The reference WAV is given its depth outright, so the case without --bits also checks that
    // FLAC and AIFF default to 24.
    const int depth = bits == 0 ? 24 : bits;
    const auto rendered = renderFile (scratch, 24, { "--bits", juce::String (depth) });

    for (const char* name : { "out.flac", "out.aiff", "out.aif" })
    {
        const auto out = scratch.file (name);
        juce::StringArray args { "--quiet", rendered.in.getFullPathName(), out.getFullPathName() };
        if (bits != 0)
            args.addArray ({ "--bits", juce::String (bits) });
        const auto run = test::runProgram (args);
        ASSERT_EQ (run.code, 0) << run.err;
        EXPECT_EQ (test::readAudio (out).bits, depth) << name;
        expectSameSamples (out, rendered.out);

        // sox, another reader, decodes the same integers.
        const auto a = quoted (scratch.file ("a.raw")), b = quoted (scratch.file ("b.raw"));
        // Raw 32-bit output has no header and one byte order, so cmp sees sample values alone,
        // whatever the containers look like. The && chain makes a failed decode fail the check
        // too.
        const auto same = test::runShell ("sox " + quoted (out) + " -t s32 " + a + " && sox " + quoted (rendered.out)
                                          + " -t s32 " + b + " && cmp " + a + " " + b);
        EXPECT_EQ (same.code, 0) << name << ": " << same.out << same.err;
    }
}

INSTANTIATE_TEST_SUITE_P (Depths, OtherFormats, testing::Values (16, 24, 0));
} // namespace
} // namespace deess::render
