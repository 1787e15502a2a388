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

struct FlacStreamCase
{
    const char* name;
    // Rewrites the FLAC file's bytes.
    void (*damage) (juce::MemoryBlock& bytes);
    int code;
};

std::ostream& operator<< (std::ostream& out, const FlacStreamCase& c)
{
    return out << c.name;
}

class FlacToAPipe : public testing::TestWithParam<FlacStreamCase>
{
};

// A FLAC file's stream gives the length of the frames that decode, so that it says what comes:
// whole, cut short, or without a length of its own.
TEST_P (FlacToAPipe, GivesTheLengthThatComes)
{
    const auto& c = GetParam();
    test::Scratch scratch;
    const auto in = scratch.file ("in.flac"), file = scratch.file ("file.wav");
    test::writeAudio (in, test::testVoice (48000.0, 0.5, 2), 48000.0, 16, "flac");
    juce::MemoryBlock bytes;
    in.loadFileAsData (bytes);
    c.damage (bytes);
    in.replaceWithData (bytes.getData(), bytes.getSize());

    const auto alone = test::runProgram ({ "-q", in.getFullPathName(), file.getFullPathName() });
    ASSERT_EQ (alone.code, c.code) << alone.err;
    const auto length = (size_t) test::readAudio (file).samples.getNumSamples();
    ASSERT_GT (length, 0u);

    const auto sox =
        test::runShell ("\"$DEESS_RENDER\" -q " + quoted (in) + " - 2>/dev/null | sox -V2 -t wav - -t s32 -");
    EXPECT_EQ (sox.code, 0);
    EXPECT_EQ (sox.err, "");
    EXPECT_EQ (sox.out.size(), length * 2 * 4);
}

INSTANTIATE_TEST_SUITE_P (
    Files, FlacToAPipe,
    testing::Values (FlacStreamCase { "whole", [] (juce::MemoryBlock&) {}, 0 },
                     FlacStreamCase { "cutShort", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() / 2); }, 3 },
                     FlacStreamCase { "withoutALength", test::forgetFlacLength, 0 }));
} // namespace
} // namespace deess::render
