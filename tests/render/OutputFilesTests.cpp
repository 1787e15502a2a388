/*
 * Runs the built renderer on short made-up audio and checks the files it leaves: JSON reports, the
 * demo's audio and plot, and the outputs of a batch. Each test has its own scratch folder, where
 * inputs are written first, the program is run and must end with code 0, and the results are then
 * read back. Where audio is compared it must be exactly equal, either sample by sample with the
 * voice or an engine run in this process, or byte by byte with a second run of the program.
 */
#include "Files.h"

#include <deess-render/DemoVoice.h>
#include <deess-render/Plot.h>

#include <gtest/gtest.h>

#include <cmath>

namespace deess::render
{
namespace
{
using test::Scratch;

juce::var readJson (const juce::File& file)
{
    // A function that returns a value cannot use the fatal ASSERT macros, so a parse error is only
    // noted here; the callers then assert that they were given an array.
    juce::var parsed;
    const auto result = juce::JSON::parse (file.loadFileAsString(), parsed);
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return parsed;
}

//==============================================================================
struct ReportCase
{
    double rate;
    int block;
    std::vector<juce::String> every; // empty: the default cadence
    // In samples, and what the arguments above must lead to. The default is a thirtieth of the
    // rate: 96000 / 30 = 3200.
    int interval;
    // False adds --no-align, which leaves the engine's delay in the output.
    bool align;
};

std::ostream& operator<< (std::ostream& out, const ReportCase& c)
{
    return out << (int) c.rate << " Hz, block " << c.block << ", every " << c.interval << (c.align ? "" : ", raw");
}

class ReportJsonFile : public testing::TestWithParam<ReportCase>
{
};

TEST_P (ReportJsonFile, HoldsTheEnginesRecordsAtTheirCadence)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto input = test::testVoice (c.rate, 0.8, 2);
    const auto in = scratch.file ("in.wav"), json = scratch.file ("r.json");
    test::writeAudio (in, input, c.rate, 24);

    juce::StringArray args { "--quiet", "--block", juce::String (c.block), "--report-json", json.getFullPathName() };
    for (const auto& w : c.every)
        args.add (w);
    if (! c.align)
        args.add ("--no-align");
    args.addArray ({ in.getFullPathName(), scratch.file ("out.wav").getFullPathName() });
    const auto run = test::runProgram (args);
    ASSERT_EQ (run.code, 0) << run.err;

    const auto records = readJson (json);
    ASSERT_TRUE (records.isArray());
    // The last record is exempt from the cadence below, so a file with too few records would
    // hardly test it.
    ASSERT_GT (records.size(), 2);

    // The 2 ms look-ahead to the nearest whole sample: 96 at 48 kHz, and 88.2 gives 88 at 44.1
    // kHz. It is reported alike with and without alignment.
    const auto latency = (int) std::nearbyint (0.002 * c.rate);
    const juce::int64 length = input.getNumSamples();
    // Compared as an ordered list, so a field added, dropped or moved fails the test.
    const juce::StringArray fields { "pos",  "type", "inPk",      "outPk", "latency", "load", "overruns", "sr",
                                     "live", "span", "reduction", "det",   "redL",    "redR", "spec" };
    // Where the record before ended, 0 at the start. Both the next due position and the span are
    // counted from it.
    juce::int64 previous = 0;
    for (int k = 0; k < records.size(); ++k)
    {
        const auto& r = records[k];
        const auto* object = r.getDynamicObject();
        ASSERT_NE (object, nullptr);
        juce::StringArray names;
        for (const auto& p : object->getProperties())
            names.add (p.name.toString());
        ASSERT_EQ (names, fields) << "record " << k;

        EXPECT_EQ (r["type"].toString(), "meter");
        EXPECT_EQ ((double) r["sr"], c.rate);
        EXPECT_EQ ((int) r["latency"], latency);
        EXPECT_TRUE ((bool) r["live"]);
        EXPECT_GE ((double) r["reduction"], 0.0);
        ASSERT_TRUE (r["spec"].isArray());
        ASSERT_EQ (r["spec"].size(), 64);
        for (int b = 0; b < 64; ++b)
            EXPECT_GE ((double) r["spec"][b], 0.0);

        // The sample at which the record's stretch ends. The last record closes the file at its
        // full length, wherever that falls between two multiples.
        const auto pos = (juce::int64) r["pos"];
        const bool last = k + 1 == records.size();
        if (last)
        {
            EXPECT_EQ (pos, length);
        }
        else
        {
            // The first block end at or past the next multiple of the interval.
            const auto multiple = (previous / c.interval + 1) * c.interval;
            // With an interval of 1600 and blocks of 512, a record at 2048 gives 2048 / 1600 + 1 =
            // 2, so the next is due at 3200 and may fall from 3200 to 3711. Counting in multiples,
            // not from the last record, keeps the lateness of each record from adding up over the
            // file.
            EXPECT_GE (pos, multiple) << "record " << k;
            EXPECT_LT (pos - c.block, multiple) << "record " << k;
        }
        const auto span = (juce::int64) r["span"];
        // Spans count the samples the engine took, with no gap or overlap. When aligning, it also
        // has to run through its own delay, so the first span is longer by the latency and the
        // spans add up to the length plus the latency.
        EXPECT_EQ (span, pos - previous + (k == 0 && c.align ? latency : 0)) << "record " << k;
        previous = pos;
    }
}

// No interval here is a whole number of its blocks, as 1600 / 512 = 3.125, so a report simply made
// every so many blocks would drift off the cadence and fail.
INSTANTIATE_TEST_SUITE_P (Cadences, ReportJsonFile,
                          testing::Values (ReportCase { 48000.0, 512, {}, 1600, true },
                                           ReportCase { 44100.0, 512, {}, 1470, false },
                                           ReportCase { 96000.0, 1024, {}, 3200, true },
                                           ReportCase { 48000.0, 256, { "--report-every", "1000" }, 1000, true },
                                           ReportCase { 48000.0, 128, { "--report-every=4800" }, 4800, false }));

//==============================================================================
class Demo : public testing::Test
{
protected:
    // Has to agree with the 44100 written out in the command lines and in reductionBetween, which
    // do not use this constant.
    static constexpr double rate = 44100.0;

    void SetUp() override
    {
        // The run is made anew for each test of the fixture and gives all the files they look at.
        // If the assertion after it fails, the test's body is skipped, so the tests need not check
        // the exit code again.
        run = test::runProgram ({ "--quiet", "--demo", "--rate", "44100", "--write-input", file ("dry.wav"),
                                  "--report-json", file ("r.json"), "--plot", file ("p.png"), file ("wet.wav") });
        ASSERT_EQ (run.code, 0) << run.err;
    }

    juce::String file (const char* name) const { return scratch.file (name).getFullPathName(); }

    Scratch scratch;
    test::Run run;
};

TEST_F (Demo, WritesTheBuiltInVoiceAndItsRender)
{
    const auto dry = test::readAudio (scratch.file ("dry.wav")), wet = test::readAudio (scratch.file ("wet.wav"));
    // The voice is made again here and must match the dry file exactly, so that file has to keep
    // the samples without rounding.
    const auto voice = makeDemoVoice (rate);
    EXPECT_EQ (dry.rate, rate);
    ASSERT_EQ (dry.samples.getNumChannels(), 2);
    ASSERT_EQ (dry.samples.getNumSamples(), voice.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < voice.getNumSamples(); ++i)
            ASSERT_EQ (dry.samples.getSample (c, i), voice.getSample (c, i)) << "channel " << c << " at " << i;

    // The render is the Lite at its defaults, lined up with the voice.
    const int delay = 88, n = voice.getNumSamples();
    // The look-ahead at 44.1 kHz is 88 samples. That much silence after the voice lets its tail
    // come out of the engine, and output sample i + 88 then belongs to voice sample i. The block
    // of 512 is the renderer's own default.
    juce::AudioBuffer<float> longer (2, n + delay);
    longer.clear();
    for (int c = 0; c < 2; ++c)
        longer.copyFrom (c, 0, voice, c, 0, n);
    const auto direct = test::runDirect (longer, rate, { false, test::liteDefaults(), {}, 512 });
    ASSERT_EQ (wet.samples.getNumSamples(), n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (wet.samples.getSample (c, i), direct.getSample (c, i + delay)) << "channel " << c << " at " << i;
}

TEST_F (Demo, ComesOutTheSameEveryTime)
{
    // This run writes no dry file, report or plot, so equal bytes also show that asking for those
    // leaves the audio as it was.
    const auto again = test::runProgram ({ "--quiet", "--demo", "--rate", "44100", file ("again.wav") });
    ASSERT_EQ (again.code, 0) << again.err;
    juce::MemoryBlock a, b;
    ASSERT_TRUE (scratch.file ("wet.wav").loadFileAsData (a));
    ASSERT_TRUE (scratch.file ("again.wav").loadFileAsData (b));
    EXPECT_TRUE (a == b);
}

// Largest reduction the reports show between two times.
double reductionBetween (const juce::var& records, double from, double to)
{
    // Stays 0 when no record ends between the two times.
    double most = 0.0;
    for (int k = 0; k < records.size(); ++k)
    {
        // A record is placed by its end, so one that ends just after a sibilant starts is counted
        // although most of its stretch lies before.
        const double t = (double) records[k]["pos"] / 44100.0;
        if (t >= from && t <= to)
            most = std::max (most, (double) records[k]["reduction"]);
    }
    return most;
}

TEST_F (Demo, IsTurnedDownInItsSibilantsAndNotBetween)
{
    const auto records = readJson (scratch.file ("r.json"));
    ASSERT_TRUE (records.isArray());
    // One report above 1 is enough for a sibilant, while in the vowels below the largest report
    // must stay under 0.25, which holds for all the others too.
    for (const auto& s : demoSibilants)
        EXPECT_GT (reductionBetween (records, s.start, s.start + s.length), 1.0) << "sibilant at " << s.start << " s";

    // Vowels alone, well clear of any sibilant and of the release after one.
    for (const auto& [from, to] : { std::make_pair (0.05, 0.5), std::make_pair (1.75, 2.1), std::make_pair (2.6, 3.0),
                                    std::make_pair (3.4, 3.85) })
        EXPECT_LT (reductionBetween (records, from, to), 0.25) << from << " to " << to << " s";
}

TEST_F (Demo, DrawsTheReductionWhereItHappens)
{
    const auto image = juce::ImageFileFormat::loadFrom (scratch.file ("p.png"));
    ASSERT_TRUE (image.isValid());
    ASSERT_EQ (image.getWidth(), plotWidth);
    ASSERT_EQ (image.getHeight(), plotHeight);

    const auto area = plotLayout().reduction;
    const auto colourAt = [&] (double seconds)
    {
        // Time runs evenly across the panel, so half of demoSeconds lands half way along its
        // width. The row three pixels below the top must be filled in a sibilant and bare in a
        // vowel, which holds only if the reduction is drawn from the top edge down.
        const int x = area.getX() + (int) (seconds / demoSeconds * area.getWidth());
        return image.getPixelAt (x, area.getY() + 3);
    };
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        // The differences of the three colour channels are added: 7 in each makes 21 and passes, 8
        // in each makes 24 and does not.
        return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
            + std::abs (a.getBlue() - b.getBlue())
            < 24;
    };
    // The hiss swells and fades as half a sine, so 0.6 of the way through is just past its height,
    // when the reduction has had time to build up.
    for (const auto& s : demoSibilants)
        EXPECT_TRUE (near (colourAt (s.start + 0.6 * s.length), plotReduction)) << "sibilant at " << s.start << " s";
    // These times lie inside the vowel stretches whose reports are checked in the test above.
    for (const double vowel : { 0.3, 1.8, 2.9 })
        EXPECT_TRUE (near (colourAt (vowel), plotPanel)) << "vowel at " << vowel << " s";
}

//==============================================================================
TEST (Batch, RendersEachFileAsAloneUnderItsOwnName)
{
    Scratch scratch;
    scratch.file ("out").createDirectory();
    // The three inputs differ in rate and format, and the middle one is mono, so anything carried
    // over from one file to the next would change a later output.
    test::writeAudio (scratch.file ("a.wav"), test::testVoice (48000.0, 0.5, 2), 48000.0, 24);
    test::writeAudio (scratch.file ("b.aiff"), test::testVoice (44100.0, 0.4, 1), 44100.0, 16, "aiff");
    test::writeAudio (scratch.file ("c.flac"), test::testVoice (96000.0, 0.3, 2), 96000.0, 24, "flac");

    const auto batch = test::runProgram (
        { "--bits", "24", "--out-dir", scratch.file ("out").getFullPathName(), scratch.file ("a.wav").getFullPathName(),
          scratch.file ("b.aiff").getFullPathName(), scratch.file ("c.flac").getFullPathName() });
    ASSERT_EQ (batch.code, 0) << batch.err;
    // One line for each of the three files and one for the total, whose length is 0.5 + 0.4 + 0.3
    // = 1.20 s.
    EXPECT_EQ (std::count (batch.out.begin(), batch.out.end(), '\n'), 4) << batch.out;
    EXPECT_NE (batch.out.find ("3 files, 1.20 s of audio in "), std::string::npos) << batch.out;

    for (const char* name : { "a.wav", "b.aiff", "c.flac" })
    {
        const auto in = scratch.file (name);
        // The extension is kept, as in b-alone.aiff, because a single render is given no --format
        // and has only the output's name to go by.
        const auto alone = scratch.file (in.getFileNameWithoutExtension() + "-alone" + in.getFileExtension());
        const auto single =
            test::runProgram ({ "--quiet", "--bits", "24", in.getFullPathName(), alone.getFullPathName() });
        ASSERT_EQ (single.code, 0) << single.err;

        juce::MemoryBlock a, b;
        ASSERT_TRUE (scratch.file ("out").getChildFile (name).loadFileAsData (a)) << name;
        ASSERT_TRUE (alone.loadFileAsData (b));
        EXPECT_TRUE (a == b) << name;
        EXPECT_NE (batch.out.find (std::string (name) + ": "), std::string::npos);
    }
}

struct KeepCase
{
    const char* input;
    int inBits;
    std::vector<juce::String> options;
    // The name expected in the output folder; its extension follows the output format, not always
    // the input's.
    const char* output;
    // The depth expected in the output, where 32 stands for float samples.
    int outBits;
};

std::ostream& operator<< (std::ostream& out, const KeepCase& c)
{
    juce::String options;
    // Dashes and dots are taken out to leave a plain label: take.wav at 32 bits with --format flac
    // prints as take_wav32formatflac.
    for (const auto& o : c.options)
        options << o.removeCharacters ("-");
    return out << juce::File::createLegalFileName (c.input).replaceCharacter ('.', '_') << c.inBits << options;
}

class BatchFormat : public testing::TestWithParam<KeepCase>
{
};

// Each output of a batch is what a single render to that name and depth gives.
TEST_P (BatchFormat, KeepsEachInputsFormatUnlessTold)
{
    const auto& c = GetParam();
    Scratch scratch;
    const auto in = scratch.file (c.input);
    // Both aif and aiff are written as "aiff"; for the others the extension without its dot is the
    // format's name.
    const juce::String format = in.hasFileExtension ("aif;aiff") ? "aiff" : in.getFileExtension().substring (1);
    test::writeAudio (in, test::testVoice (44100.0, 0.3, 2), 44100.0, c.inBits, format);

    juce::StringArray args { "--quiet", "--out-dir", scratch.file ("out").getFullPathName() };
    for (const auto& o : c.options)
        args.add (o);
    args.add (in.getFullPathName());
    const auto batch = test::runProgram (args);
    ASSERT_EQ (batch.code, 0) << batch.err;
    // Exactly one file may be there, so a temporary or a second output left behind fails the test.
    EXPECT_EQ (scratch.file ("out").findChildFiles (juce::File::findFiles, false).size(), 1);

    const auto written = scratch.file ("out").getChildFile (c.output);
    const auto got = test::readAudio (written);
    // A rate of 0 is taken to mean that no output could be read.
    ASSERT_GT (got.rate, 0.0) << c.output << " not written";
    EXPECT_EQ (got.bits, c.outBits);
    EXPECT_EQ (got.isFloat, c.outBits == 32);

    // A folder of its own lets the single render use the very same file name as the batch.
    const auto alone = scratch.file ("alone").getChildFile (c.output);
    scratch.file ("alone").createDirectory();
    const auto single = test::runProgram (
        { "--quiet", "--bits", juce::String (c.outBits), in.getFullPathName(), alone.getFullPathName() });
    ASSERT_EQ (single.code, 0) << single.err;
    juce::MemoryBlock a, b;
    ASSERT_TRUE (written.loadFileAsData (a));
    ASSERT_TRUE (alone.loadFileAsData (b));
    EXPECT_TRUE (a == b);
}

// Rows without options keep the input's format and depth, down to the spelling of aif. A change of
// format keeps the depth as well, except that 32-bit float going to FLAC becomes 24. An explicit
// --bits wins over both.
INSTANTIATE_TEST_SUITE_P (
    Formats, BatchFormat,
    testing::Values (KeepCase { "take.flac", 16, {}, "take.flac", 16 },
                     KeepCase { "take.flac", 24, {}, "take.flac", 24 }, KeepCase { "take.wav", 16, {}, "take.wav", 16 },
                     KeepCase { "take.wav", 24, {}, "take.wav", 24 }, KeepCase { "take.wav", 32, {}, "take.wav", 32 },
                     KeepCase { "take.aif", 16, {}, "take.aif", 16 }, KeepCase { "take.aiff", 24, {}, "take.aiff", 24 },
                     KeepCase { "take.flac", 16, { "--bits", "24" }, "take.flac", 24 },
                     KeepCase { "take.wav", 32, { "--format", "flac" }, "take.flac", 24 },
                     KeepCase { "take.wav", 16, { "--format", "aiff" }, "take.aiff", 16 },
                     KeepCase { "take.flac", 24, { "--format", "wav" }, "take.wav", 24 },
                     KeepCase { "take.aiff", 16, { "--format", "wav", "--bits", "32" }, "take.wav", 32 },
                     KeepCase { "take.wav", 24, { "--format", "flac", "--bits", "16" }, "take.flac", 16 }));

// The format is found in the file, whatever its name says.
TEST (Batch, KnowsAFormatByItsContents)
{
    Scratch scratch;
    const auto in = scratch.file ("take.wav");
    // FLAC data under a .wav name: the output must be called take.flac, with the 16 bits of the
    // input and 0.2 * 48000 = 9600 samples.
    test::writeAudio (in, test::testVoice (48000.0, 0.2, 1), 48000.0, 16, "flac");
    const auto run =
        test::runProgram ({ "--quiet", "--out-dir", scratch.file ("out").getFullPathName(), in.getFullPathName() });
    ASSERT_EQ (run.code, 0) << run.err;
    const auto got = test::readAudio (scratch.file ("out/take.flac"));
    EXPECT_EQ (got.bits, 16);
    EXPECT_EQ (got.samples.getNumSamples(), 9600);
}

TEST (Batch, MakesTheOutputFolderWhenMissing)
{
    Scratch scratch;
    test::writeAudio (scratch.file ("a.wav"), test::testVoice (48000.0, 0.1, 2), 48000.0, 16);
    // Neither new nor deeper exists yet, so the renderer has to make both levels.
    const auto run = test::runProgram ({ "--quiet", "--out-dir", scratch.file ("new/deeper").getFullPathName(),
                                         scratch.file ("a.wav").getFullPathName() });
    ASSERT_EQ (run.code, 0) << run.err;
    EXPECT_TRUE (scratch.file ("new/deeper/a.wav").existsAsFile());
}
} // namespace
} // namespace deess::render
