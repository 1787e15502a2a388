/*
 * Checks the code that carries samples between memory and disk: rounding to integer steps, writing
 * by way of a temporary file, opening inputs and telling whether two paths mean one file. The
 * single-sample quantise is pinned first by a table of worked values; the bulk version and the
 * files written by the sink are then compared with it, so their tests mean little unless that
 * table holds. The file tests work in Scratch folders, and several list the names there to show
 * that no temporary was left.
 */
#include "Files.h"

#include <deess-render/AudioFiles.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace deess::render
{
namespace
{
struct Rounding
{
    int bits;
    // Full scale is 1.0, and expected counts steps of which 2^(bits - 1) make up that full scale.
    double x;
    int expected;
};

// GoogleTest prints a parameter through this operator, so a failure shows the depth and value
// instead of raw bytes.
std::ostream& operator<< (std::ostream& out, const Rounding& c)
{
    return out << c.bits << " bits, " << c.x;
}

class Quantise : public testing::TestWithParam<Rounding>
{
};

TEST_P (Quantise, RoundsToTheNearestStepWithTiesToEvenAndNoDither)
{
    const auto& c = GetParam();
    // The table's doubles are narrowed to float here. Ties such as 1.5 / 32768 are exact in float,
    // so they are still ties when quantise sees them.
    EXPECT_EQ (quantise ((float) c.x, c.bits), c.expected);
}

// The size of one step: 2^-15 at 16 bits and 2^-23 at 24.
constexpr double lsb16 = 1.0 / 32768.0, lsb24 = 1.0 / 8388608.0;

// 1.5 steps go up to 2 and 2.5 go down to 2, both to the even neighbour. 1.0 would be step 32768,
// one past the top, and is held at 32767, while -1.0 fits exactly as -32768. At 24 bits 0.25 is
// 0.25 * 8388608 = 2097152.
INSTANTIATE_TEST_SUITE_P (Steps, Quantise,
                          testing::Values (Rounding { 16, 0.0, 0 }, Rounding { 16, 0.5, 16384 },
                                           Rounding { 16, -0.5, -16384 }, Rounding { 16, 0.5 * lsb16, 0 },
                                           Rounding { 16, 1.5 * lsb16, 2 }, Rounding { 16, 2.5 * lsb16, 2 },
                                           Rounding { 16, -2.5 * lsb16, -2 }, Rounding { 16, 0.49 * lsb16, 0 },
                                           Rounding { 16, 0.51 * lsb16, 1 }, Rounding { 16, 1.0, 32767 },
                                           Rounding { 16, -1.0, -32768 }, Rounding { 16, 1.7, 32767 },
                                           Rounding { 16, -3.0, -32768 }, Rounding { 24, 0.25, 2097152 },
                                           Rounding { 24, 0.5 * lsb24, 0 }, Rounding { 24, 3.5 * lsb24, 4 },
                                           Rounding { 24, -1.0, -8388608 }, Rounding { 24, 1.0, 8388607 }));

TEST (Quantise, FourAtATimeGivesTheStepsOfOneAtATime)
{
    // Ties, the ends of the range and past them, tiny and odd values, over a length that leaves
    // a remainder after the groups of four.
    const float lsb = (float) lsb16, inf = std::numeric_limits<float>::infinity();
    // These are 23 values, five groups of four and three over. 1e-40 is below the smallest normal
    // float. NaN and the infinities have no fixed answer here; the two versions just have to
    // agree.
    const std::vector<float> x { 0.0f,        -0.0f,  0.5f * lsb, 1.5f * lsb, 2.5f * lsb, -2.5f * lsb,
                                 0.49f * lsb, 1.0f,   -1.0f,      1.7f,       -3.0f,      inf,
                                 -inf,        NAN,    1e-40f,     -1e-40f,    0.999999f,  -0.999999f,
                                 0.3333333f,  -0.25f, 1.0f - lsb, 3.0e38f,    -3.0e38f };
    for (const int bits : { 16, 24 })
    {
        // A shift of 32 - bits moves the step to the top of a 32-bit word: by 16 places for 16
        // bits, by 8 for 24.
        for (const int shift : { 0, 32 - bits })
        {
            std::vector<int> got (x.size());
            quantise (x.data(), got.data(), (int) x.size(), bits, shift);
            // Shifted as unsigned because a left shift of a negative int is undefined before
            // C++20. Step -1 shifted by 16 becomes 0xFFFF0000, which is -65536 as an int.
            for (size_t i = 0; i < x.size(); ++i)
                EXPECT_EQ (got[i], (int) ((unsigned int) quantise (x[i], bits) << shift))
                    << bits << " bits, shift " << shift << ", x " << x[i];
        }
    }
}

struct SinkCase
{
    const char* extension;
    // 32 means float samples and the other depths integers, as the isFloat check below expects.
    int bits;
};

std::ostream& operator<< (std::ostream& out, const SinkCase& c)
{
    return out << c.extension << c.bits;
}

class FileSinkFormat : public testing::TestWithParam<SinkCase>
{
};

TEST_P (FileSinkFormat, WritesSamplesThatReadBackAsTheirRoundedSteps)
{
    const auto [extension, bits] = GetParam();
    test::Scratch scratch;
    const auto target = scratch.file (juce::String ("out.") + extension);

    juce::AudioBuffer<float> audio (2, 1000);
    for (int i = 0; i < 1000; ++i)
    {
        // Peaks of 1.3 pass full scale, so integer files must hold them at the end step and float
        // files must keep them. The other channel creeps from about -16 to +16 steps of 16 bits,
        // 0.03 of a step per sample, which lands on many fractions between steps.
        audio.setSample (0, i, (float) (1.3 * std::sin (i * 0.05)));
        audio.setSample (1, i, (float) ((i - 500) * 1.0e-6));
    }

    FileSink sink;
    juce::String error;
    ASSERT_TRUE (sink.open (target, 44100.0, 2, bits, error)) << error;
    // Two pieces of unequal length, so a wrong start offset or a gap at the join would show in the
    // comparison below.
    ASSERT_TRUE (sink.write (audio, 0, 600));
    ASSERT_TRUE (sink.write (audio, 600, 400));
    // Nothing is at the target until the file is finished.
    EXPECT_FALSE (target.exists());
    ASSERT_TRUE (sink.commit (error)) << error;
    // The target is now the one name in the folder, so the temporary has gone.
    EXPECT_EQ (scratch.names(), juce::StringArray (target.getFileName()));

    const auto back = test::readAudio (target);
    ASSERT_EQ (back.samples.getNumSamples(), 1000);
    EXPECT_EQ (back.rate, 44100.0);
    EXPECT_EQ (back.bits, bits);
    EXPECT_EQ (back.isFloat, bits == 32);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 1000; ++i)
        {
            const float x = audio.getSample (c, i);
            // Scaling by 2^(1 - bits) turns a step back into a value: 16384 at 16 bits gives 0.5.
            const double expected = bits == 32 ? x : std::ldexp (quantise (x, bits), 1 - bits);
            ASSERT_EQ (back.samples.getSample (c, i), (float) expected) << "channel " << c << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, FileSinkFormat,
                          testing::Values (SinkCase { "wav", 16 }, SinkCase { "wav", 24 }, SinkCase { "wav", 32 },
                                           SinkCase { "flac", 16 }, SinkCase { "flac", 24 }, SinkCase { "aiff", 16 },
                                           SinkCase { "aif", 24 }));

TEST (FileSink, RefusesADepthItsFormatCannotHold)
{
    test::Scratch scratch;
    for (const char* name : { "out.flac", "out.aiff" })
    {
        FileSink sink;
        juce::String error;
        // Refused on opening, before anything is created, which the empty folder at the end
        // confirms.
        EXPECT_FALSE (sink.open (scratch.file (name), 48000.0, 2, 32, error)) << name;
        EXPECT_TRUE (error.contains ("cannot hold 32-bit samples")) << error;
    }
    EXPECT_TRUE (scratch.names().isEmpty());
}

TEST (PendingFile, LeavesTheTargetAsItWasWhenNotCommitted)
{
    test::Scratch scratch;
    const auto target = scratch.file ("keep.wav");
    ASSERT_TRUE (target.replaceWithText ("before"));
    {
        // Lives in an inner scope so that it is destroyed without a commit before the folder is
        // looked at.
        PendingFile file;
        juce::String error;
        ASSERT_TRUE (file.open (target, error)) << error;
        file.stream() << "after";
        // The old target and the temporary, which is made in the same folder.
        EXPECT_EQ (scratch.names().size(), 2);
    }
    EXPECT_EQ (target.loadFileAsString(), "before");
    EXPECT_EQ (scratch.names(), juce::StringArray ("keep.wav"));
}

TEST (PendingFile, ReplacesTheTargetWholeOnCommit)
{
    test::Scratch scratch;
    const auto target = scratch.file ("r.json");
    ASSERT_TRUE (target.replaceWithText ("before"));
    // Still alive during the last checks, so it is the commit, not the destructor, that takes the
    // temporary away.
    PendingFile file;
    juce::String error;
    ASSERT_TRUE (file.open (target, error)) << error;
    file.stream() << "after";
    ASSERT_TRUE (file.commit (error)) << error;
    EXPECT_EQ (target.loadFileAsString(), "after");
    EXPECT_EQ (scratch.names(), juce::StringArray ("r.json"));
}

TEST (PendingFile, RefusesAMissingFolder)
{
    test::Scratch scratch;
    PendingFile file;
    juce::String error;
    // The folder "none" is not there, and opening has to report that instead of creating it.
    EXPECT_FALSE (file.open (scratch.file ("none/out.wav"), error));
    EXPECT_TRUE (error.contains ("does not exist")) << error;
}

TEST (FileSource, OpensMonoAndStereoAndRefusesMore)
{
    test::Scratch scratch;
    for (const int channels : { 1, 2, 3 })
    {
        const auto file = scratch.file (juce::String (channels) + ".wav");
        juce::AudioBuffer<float> audio (channels, 100);
        audio.clear();
        // The three-channel file is written the same way as the others, so its refusal comes down
        // to the channel count.
        test::writeAudio (file, audio, 48000.0, 16);

        juce::String error;
        const auto source = FileSource::open (file, error);
        if (channels <= 2)
        {
            ASSERT_NE (source, nullptr) << error;
            EXPECT_EQ (source->channels(), channels);
            EXPECT_EQ (source->length(), 100);
            EXPECT_EQ (source->sampleRate(), 48000.0);
        }
        else
        {
            EXPECT_EQ (source, nullptr);
            EXPECT_TRUE (error.contains ("has 3 channels")) << error;
        }
    }
}

TEST (FileIdentity, SeesThroughLinksAndOtherSpellings)
{
    test::Scratch scratch;
    const auto a = scratch.file ("a.wav"), link = scratch.file ("b.wav"), other = scratch.file ("c.wav");
    ASSERT_TRUE (a.replaceWithText ("x"));
    // Has the same content as a.wav, to show that identity does not rest on what a file holds.
    ASSERT_TRUE (other.replaceWithText ("x"));
    ASSERT_TRUE (a.createSymbolicLink (link, false));
    EXPECT_EQ (fileIdentity (a), fileIdentity (link));
    // There is no folder "sub", so the path must be reduced as text, not by walking the disk.
    EXPECT_EQ (fileIdentity (a), fileIdentity (scratch.get().getChildFile ("sub/../a.wav")));
    EXPECT_NE (fileIdentity (a), fileIdentity (other));
    // Files still to be made are told apart by their paths.
    EXPECT_EQ (fileIdentity (scratch.file ("new.wav")), fileIdentity (scratch.file ("new.wav")));
    EXPECT_NE (fileIdentity (scratch.file ("new.wav")), fileIdentity (scratch.file ("newer.wav")));
}
} // namespace
} // namespace deess::render
