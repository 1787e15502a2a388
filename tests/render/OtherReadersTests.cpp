#include "Files.h"

#include <gtest/gtest.h>

namespace deess::render
{
namespace
{
using test::quoted;
using test::Scratch;

struct ReaderCase
{
    int bits;
    int channels;
    bool pipe; // through a pipe from a file input, whose length is known
};

std::ostream& operator<< (std::ostream& out, const ReaderCase& c)
{
    return out << c.bits << "bit_" << c.channels << "ch" << (c.pipe ? "_pipe" : "_file");
}

class OtherReaders : public testing::TestWithParam<ReaderCase>
{
};

/*  sox and ffmpeg read what the renderer writes without a word, and find its length. One note
    stays: ffmpeg guesses the speaker layout of a float WAV, whose plain float header has no
    place for one (the extensible header that has one makes sox warn instead). */
TEST_P (OtherReaders, ReadItsWavsQuietly)
{
    const auto& c = GetParam();
    Scratch scratch;
    const int length = 24000;
    const auto in = scratch.file ("in.wav"), out = scratch.file ("out.wav");
    test::writeAudio (in, test::testVoice (48000.0, (double) length / 48000.0, c.channels), 48000.0, 24);
    const auto render = "\"$DEESS_RENDER\" -q --bits " + juce::String (c.bits) + " " + quoted (in);

    // sox and ffmpeg each read the file, or their own copy of the stream.
    const auto source = c.pipe ? render + " - | " : juce::String();
    const auto soxInput = c.pipe ? juce::String ("-t wav -") : quoted (out);
    const auto ffmpegInput = c.pipe ? juce::String ("-f wav -i -") : "-i " + quoted (out);
    if (! c.pipe)
    {
        const auto run = test::runShell (render + " " + quoted (out));
        ASSERT_EQ (run.code, 0) << run.err;
    }

    const auto sox = test::runShell (source + "sox -V2 " + soxInput + " -t s32 -");
    EXPECT_EQ (sox.code, 0);
    EXPECT_EQ (sox.err, "");
    EXPECT_EQ (sox.out.size(), (size_t) length * (size_t) c.channels * 4) << "samples sox read";

    const auto ffmpeg = test::runShell (source + "ffmpeg -nostdin -hide_banner -v warning " + ffmpegInput
                                        + " -f s32le -c:a pcm_s32le -");
    EXPECT_EQ (ffmpeg.code, 0);
    const std::string guessed =
        std::string ("Guessed Channel Layout for Input Stream #0.0 : ") + (c.channels == 1 ? "mono" : "stereo") + "\n";
    EXPECT_EQ (ffmpeg.err, c.bits == 32 ? guessed : std::string());
    EXPECT_EQ (ffmpeg.out.size(), (size_t) length * (size_t) c.channels * 4) << "samples ffmpeg read";
}

INSTANTIATE_TEST_SUITE_P (Depths, OtherReaders,
                          testing::Values (ReaderCase { 16, 2, false }, ReaderCase { 24, 2, false },
                                           ReaderCase { 32, 2, false }, ReaderCase { 16, 1, false },
                                           ReaderCase { 24, 1, false }, ReaderCase { 32, 1, false },
                                           ReaderCase { 16, 2, true }, ReaderCase { 24, 2, true },
                                           ReaderCase { 32, 2, true }, ReaderCase { 24, 1, true }));

// An odd count of 24-bit mono samples leaves the data chunk an odd size: a padding byte follows
// it, counted in the file's size, and both readers still find every sample.
TEST (OtherReaders, FindEverySampleOfAnOddSizedDataChunk)
{
    Scratch scratch;
    const int length = 4801;
    const auto in = scratch.file ("in.wav"), out = scratch.file ("out.wav");
    test::writeAudio (in, test::testVoice (48000.0, (double) length / 48000.0, 1), 48000.0, 16);
    ASSERT_EQ (test::readAudio (in).samples.getNumSamples(), length);
    const auto run = test::runProgram ({ "-q", "--bits", "24", in.getFullPathName(), out.getFullPathName() });
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (out.getSize(), 68 + length * 3 + 1);

    const auto sox = test::runShell ("sox -V2 " + quoted (out) + " -t s32 -");
    EXPECT_EQ (sox.err, "");
    EXPECT_EQ (sox.out.size(), (size_t) length * 4);
    const auto ffmpeg = test::runShell ("ffmpeg -nostdin -v warning -i " + quoted (out) + " -f s32le -c:a pcm_s32le -");
    EXPECT_EQ (ffmpeg.err, "");
    EXPECT_EQ (ffmpeg.out.size(), (size_t) length * 4);
    EXPECT_EQ (test::readAudio (out).samples.getNumSamples(), length);
}
} // namespace
} // namespace deess::render
