/*
 * Writes short test recordings, alters their bytes, runs the renderer on them and checks its exit
 * code, its error lines and the samples it wrote. Two kinds of alteration are kept apart: files
 * that lost audio must end in exitCode::inputShort with one line on the error stream, while files
 * with only an odd header or extra bytes at the end must end in 0 and silence. For lost audio, the
 * reference is a direct engine run over the start of the intact signal, cut to the length the
 * program wrote. For odd headers it is the program's own output for the unaltered file.
 * Comparisons are exact, with no tolerance.
 */
#include "Files.h"

#include <deess-render/Options.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace deess::render
{
namespace
{
using test::Scratch;

constexpr double rate = 48000.0;
// length counts samples per channel, so the 24-bit stereo audio takes 28800 * 2 * 3 = 172800
// bytes. The message check further down spells out 0.60 s and 28800 literally and must change
// together with these values.
constexpr int channels = 2, length = 28800; // 0.6 s

struct CutCase
{
    const char* format;
    int bits;
    // Whether the count of samples a cut file holds follows from its size (uncompressed).
    bool plain;
};

// GoogleTest prints a parameter through this operator, so a failing case shows as "wav24" rather
// than as raw bytes.
std::ostream& operator<< (std::ostream& out, const CutCase& c)
{
    return out << c.format << c.bits;
}

// A whole file, and a copy of its first 40 %.
struct CutFile
{
    juce::File whole, cut;
    juce::AudioBuffer<float> decoded; // the whole file as it decodes
    juce::int64 cutBytes = 0, headerBytes = 0;
};

// Builds the file pair for one case. The stem becomes the cut file's name, which is also the name
// a batch run gives its output.
CutFile makeCut (const Scratch& scratch, const CutCase& c, const juce::String& stem)
{
    CutFile f;
    f.whole = scratch.file (stem + "-whole." + c.format);
    f.cut = scratch.file (stem + "." + c.format);
    test::writeAudio (f.whole, test::testVoice (rate, (double) length / rate, channels), rate, c.bits, c.format);
    // Read back from the file instead of keeping the generated signal, because storing at 16 or 24
    // bits can round the samples, and the reference has to start from the values a reader of the
    // file gets.
    f.decoded = test::readAudio (f.whole).samples;
    juce::MemoryBlock bytes;
    f.whole.loadFileAsData (bytes);
    // Multiplied before dividing, in 64-bit integers, so the result is rounded down to a whole
    // byte; the cut may well fall inside a sample.
    f.cutBytes = (juce::int64) bytes.getSize() * 2 / 5;
    // All bytes that are not samples, taken as lying ahead of the audio. This holds only for
    // uncompressed formats; for FLAC the figure has no meaning and is used nowhere, since plain is
    // false there.
    f.headerBytes = (juce::int64) bytes.getSize() - (juce::int64) length * channels * c.bits / 8;
    f.cut.replaceWithData (bytes.getData(), (size_t) f.cutBytes);
    return f;
}

// The engine's output for the first count samples of the input, as the renderer aligns it with
// --no-align: the raw output of exactly those samples.
juce::AudioBuffer<float> expectedFor (const juce::AudioBuffer<float>& decoded, int count)
{
    juce::AudioBuffer<float> head (decoded.getNumChannels(), count);
    for (int ch = 0; ch < decoded.getNumChannels(); ++ch)
        head.copyFrom (ch, 0, decoded, ch, 0, count);
    return test::runDirect (head, rate, { false, test::liteDefaults(), {}, 512 });
}

// The ASSERT macros need a function returning void, and they leave only this helper: after a
// failure here the calling test still goes on to its next check.
void expectHeld (const CutFile& f, const CutCase& c, const juce::AudioBuffer<float>& got)
{
    const int held = got.getNumSamples();
    // An empty or full-length result would let the comparison below pass without showing that a
    // cut was handled, so both ends are excluded first.
    ASSERT_GT (held, 0);
    ASSERT_LT (held, length);
    if (c.plain)
    {
        // Integer division drops a frame that was cut through. With a header of 44 bytes, say, a
        // 24-bit WAV has 172844 bytes, is cut to 69137 and holds (69137 - 44) / 6 = 11515 samples
        // per channel.
        EXPECT_EQ (held, (f.cutBytes - f.headerBytes) / (channels * c.bits / 8));
    }
    // Exactly the samples the file holds, rendered: nothing padded, nothing lost.
    const auto want = expectedFor (f.decoded, held);
    // Must come before the loop, which indexes both buffers by the constant channel count.
    ASSERT_EQ (got.getNumChannels(), channels);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < held; ++i)
            ASSERT_EQ (got.getSample (ch, i), want.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

// The message names the file, how long it is and how long its header says.
void expectMessage (const std::string& line, const CutFile& f, int held)
{
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the line begins with this prefix.
    EXPECT_EQ (line.rfind ("deess-render: damaged input: " + f.cut.getFullPathName().toStdString() + " ", 0), 0u)
        << line;
    // The seconds are rounded to two places and the count is exact: 11515 samples give "0.24 s
    // (11515 samples)".
    const auto heldText = juce::String ((double) held / rate, 2) + " s (" + juce::String (held) + " samples)";
    EXPECT_NE (line.find (heldText.toStdString()), std::string::npos) << line;
    EXPECT_NE (line.find ("of the 0.60 s (28800 samples) its header says"), std::string::npos) << line;
}

// Carries no state of its own; each TEST_P below runs once for every CutCase in the Formats list.
class CutShort : public testing::TestWithParam<CutCase>
{
};

TEST_P (CutShort, RendersWhatItHoldsAndSaysSoWithItsOwnExitCode)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto f = makeCut (scratch, c, "take");
    const auto out = scratch.file ("out.wav");
    const auto run = test::runProgram ({ "--quiet", "--no-align", f.cut.getFullPathName(), out.getFullPathName() });

    EXPECT_EQ (run.code, exitCode::inputShort);
    // With --quiet the normal output has to be empty, yet the damage is still expected on the
    // error stream.
    EXPECT_EQ (run.out, "");
    const auto got = test::readAudio (out).samples;
    expectHeld (f, c, got);
    const auto lines = run.errLines();
    // Fatal, because lines[0] is read next.
    ASSERT_EQ (lines.size(), 1u) << run.err;
    expectMessage (lines[0], f, got.getNumSamples());
}

TEST_P (CutShort, InABatchIsCountedWhileTheOthersRenderWhole)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto f = makeCut (scratch, c, "take");
    const auto fine = scratch.file ("fine.wav");
    test::writeAudio (fine, test::testVoice (rate, 0.3, 2), rate, 24);

    // No --quiet here, as the summary on standard output is checked. --format wav fixes the output
    // extension, so take.wav is the name to look for even when the input was AIFF or FLAC.
    const auto run =
        test::runProgram ({ "--no-align", "--format", "wav", "--bits", "32", "--out-dir",
                            scratch.file ("out").getFullPathName(), f.cut.getFullPathName(), fine.getFullPathName() });
    // One short input decides the exit code of the whole batch, although the other file rendered
    // completely.
    EXPECT_EQ (run.code, exitCode::inputShort) << run.err;
    const auto lines = run.errLines();
    ASSERT_EQ (lines.size(), 1u) << run.err;
    EXPECT_NE (run.out.find ("2 files (1 of them damaged), "), std::string::npos) << run.out;

    const auto got = test::readAudio (scratch.file ("out/take.wav")).samples;
    expectHeld (f, c, got);
    expectMessage (lines[0], f, got.getNumSamples());

    const auto whole = test::readAudio (scratch.file ("out/fine.wav")).samples;
    const auto want = test::runDirect (test::readAudio (fine).samples, rate, { false, test::liteDefaults(), {}, 512 });
    ASSERT_EQ (whole.getNumSamples(), want.getNumSamples());
    EXPECT_EQ (qw::test::largestDifference (whole, want), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Formats, CutShort,
                          testing::Values (CutCase { "wav", 24, true }, CutCase { "wav", 32, true },
                                           CutCase { "aiff", 16, true }, CutCase { "flac", 16, false },
                                           CutCase { "flac", 24, false }));

//==============================================================================
// A FLAC file that fails to decode part-way, a frame in its middle overwritten.
TEST (UndecodableFlac, RendersWhatDecodesBeforeTheFault)
{
    Scratch scratch;
    const auto file = scratch.file ("take.flac");
    test::writeAudio (file, test::testVoice (rate, (double) length / rate, channels), rate, 16, "flac");
    // Has to be decoded before the bytes are overwritten, as it supplies the reference for the
    // part ahead of the fault.
    const auto decoded = test::readAudio (file).samples;
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    auto* b = static_cast<char*> (bytes.getData());
    const auto middle = bytes.getSize() / 2;
    // The file keeps its size and its beginning, so unlike a cut file it cannot be recognised by
    // missing bytes; the fault shows only while decoding.
    std::fill (b + middle, b + middle + 64, (char) 0x5a);
    file.replaceWithData (bytes.getData(), bytes.getSize());

    const auto out = scratch.file ("out.wav");
    const auto run = test::runProgram ({ "--quiet", "--no-align", file.getFullPathName(), out.getFullPathName() });
    EXPECT_EQ (run.code, exitCode::inputShort);
    const auto got = test::readAudio (out).samples;
    const int held = got.getNumSamples();
    ASSERT_GT (held, 0);
    ASSERT_LT (held, length);
    const auto want = expectedFor (decoded, held);
    EXPECT_EQ (qw::test::largestDifference (got, want), 0.0f);
    const auto lines = run.errLines();
    ASSERT_EQ (lines.size(), 1u) << run.err;
    EXPECT_NE (lines[0].find (file.getFullPathName().toStdString() + " stops decoding after "), std::string::npos)
        << lines[0];
}

//==============================================================================
// Sizes that mean "to the end of the data": a stream saved to disk, a header never finished.
struct OpenEndedCase
{
    const char* name;
    const char* format;
    // Rewrites the whole file's bytes.
    void (*patch) (juce::MemoryBlock& bytes);
};

std::ostream& operator<< (std::ostream& out, const OpenEndedCase& c)
{
    return out << c.name;
}

// Stores v with its lowest byte first, the order RIFF sizes use, whatever the host's own order:
// 0x01020304 becomes 04 03 02 01. The four bytes from at onwards must already exist, as nothing
// here grows the block.
void put32 (juce::MemoryBlock& bytes, size_t at, juce::uint32 v)
{
    auto* b = static_cast<unsigned char*> (bytes.getData());
    for (int i = 0; i < 4; ++i)
        b[at + (size_t) i] = (unsigned char) (v >> (8 * i));
}

// Returns the offset of the data chunk's size field, not of the chunk itself. The search starts at
// 12, past "RIFF", the file size and "WAVE". If nothing is found the test is marked as failed and
// 0 is returned.
size_t dataSizeAt (const juce::MemoryBlock& bytes)
{
    const auto* b = static_cast<const char*> (bytes.getData());
    for (size_t i = 12; i + 8 < bytes.getSize(); ++i)
        if (std::equal (b + i, b + i + 4, "data"))
            return i + 4;
    ADD_FAILURE() << "no data chunk";
    return 0;
}

class OpenEnded : public testing::TestWithParam<OpenEndedCase>
{
};

TEST_P (OpenEnded, IsReadToTheEndOfItsDataAndNeverCalledDamaged)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto plain = scratch.file (juce::String ("plain.") + c.format);
    const auto open = scratch.file (juce::String ("open.") + c.format);
    test::writeAudio (plain, test::testVoice (rate, (double) length / rate, channels), rate, 16, c.format);
    juce::MemoryBlock bytes;
    plain.loadFileAsData (bytes);
    c.patch (bytes);
    open.replaceWithData (bytes.getData(), bytes.getSize());

    // Uses EXPECT because a lambda that returns samples cannot hold a fatal ASSERT. Both files go
    // through the same options, so a difference in the output can come only from the patched
    // bytes.
    const auto render = [&] (const juce::File& in, const char* name)
    {
        const auto run = test::runProgram ({ "--quiet", in.getFullPathName(), scratch.file (name).getFullPathName() });
        EXPECT_EQ (run.code, 0) << run.err;
        EXPECT_EQ (run.err, "");
        return test::readAudio (scratch.file (name)).samples;
    };
    const auto want = render (plain, "plain-out.wav");
    const auto got = render (open, "open-out.wav");
    ASSERT_EQ (want.getNumSamples(), length);
    // Checked apart from the samples: a size field of 0 taken literally would give no audio at
    // all.
    ASSERT_EQ (got.getNumSamples(), length);
    EXPECT_EQ (qw::test::largestDifference (got, want), 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Headers, OpenEnded,
                          testing::Values (OpenEndedCase { "wavLargestSizes", "wav",
                                                           [] (juce::MemoryBlock& b)
                                                           {
                                                               put32 (b, 4, 0xffffffffu);
                                                               put32 (b, dataSizeAt (b), 0xffffffffu);
                                                           } },
                                           OpenEndedCase { "wavZeroSizes", "wav",
                                                           [] (juce::MemoryBlock& b)
                                                           {
                                                               put32 (b, 4, 0);
                                                               put32 (b, dataSizeAt (b), 0);
                                                           } },
                                           OpenEndedCase { "wavLargestDataSize", "wav",
                                                           [] (juce::MemoryBlock& b)
                                                           { put32 (b, dataSizeAt (b), 0xffffffffu); } },
                                           // What follows the audio is no audio, and no damage.
                                           OpenEndedCase { "wavChunkAfterTheData", "wav",
                                                           [] (juce::MemoryBlock& b)
                                                           {
                                                               // The length 12 is given explicitly since the text
                                                               // contains zero bytes: four for the id, four for the
                                                               // size (4, lowest byte first) and four of content.
                                                               b.append ("LIST\x04\0\0\0INFO", 12);
                                                               // Comes after the append so that the new 12 bytes
                                                               // are counted. The RIFF size leaves out its own
                                                               // field and the id before it, hence the 8.
                                                               put32 (b, 4, (juce::uint32) b.getSize() - 8);
                                                           } },
                                           OpenEndedCase { "flacTagAfterTheFrames", "flac",
                                                           [] (juce::MemoryBlock& b)
                                                           {
                                                               // Has the shape of an ID3v1 tag: 128 bytes that
                                                               // begin with "TAG".
                                                               std::vector<char> tag (128, ' ');
                                                               std::copy_n ("TAG", 3, tag.begin());
                                                               b.append (tag.data(), tag.size());
                                                           } },
                                           OpenEndedCase { "flacNoLength", "flac", test::forgetFlacLength }));

// What the renderer writes to a pipe it cannot size, saved to disk, renders at its own length.
TEST (OpenEnded, AStreamOfTheRenderersOwnSavedToDiskKeepsItsLength)
{
    Scratch scratch;
    const auto in = scratch.file ("in.wav");
    test::writeAudio (in, test::testVoice (rate, (double) length / rate, channels), rate, 24);
    const auto saved = scratch.file ("saved.wav"), out = scratch.file ("out.wav");
    const auto piped =
        test::runShell ("cat " + test::quoted (in) + " | \"$DEESS_RENDER\" -q --bypass - - > " + test::quoted (saved));
    ASSERT_EQ (piped.code, 0) << piped.err;
    // 58 + 28800 * 2 * 4 = 230458 bytes. The match also shows four bytes per sample where the
    // input had three.
    ASSERT_EQ (saved.getSize(), 58 + (juce::int64) length * channels * 4); // float, no length given

    const auto run = test::runProgram ({ "--quiet", "--bypass", saved.getFullPathName(), out.getFullPathName() });
    EXPECT_EQ (run.code, 0) << run.err;
    EXPECT_EQ (run.err, "");
    const auto got = test::readAudio (out).samples;
    ASSERT_EQ (got.getNumSamples(), length);
    // Zero difference can be demanded because a 24-bit sample fits a 32-bit float without
    // rounding, and --bypass is set on both runs.
    EXPECT_EQ (qw::test::largestDifference (got, test::readAudio (in).samples), 0.0f);
}
} // namespace
} // namespace deess::render
