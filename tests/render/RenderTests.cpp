/*
 * Drives render() in memory, from a BufferSource into hooks, and checks its samples, records and
 * error path. What it gives is held against the engine driven directly, against the same render on
 * one thread, or against positions worked out from the block size. renderInProcess collects what
 * the hooks deliver, and lite builds the common settings. Samples and figures are compared
 * exactly, so both sides of a comparison must get the same input and values. Envelope is tested on
 * its own with a small ramp.
 */
#include "Files.h"

#include <deess-render/Render.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace deess::render
{
namespace
{
// What one render handed out: written counts samples per channel, and spans gets one entry per
// report.
struct Captured
{
    juce::AudioBuffer<float> out;
    int written = 0;
    std::vector<juce::int64> spans;
    RenderResult result;
};

// The output buffer has exactly the input's length and each piece is appended at written, so the
// render may deliver no more samples than it was given. The hooks refer to c and are used only
// until this function returns. Failure is recorded with EXPECT_TRUE, as a function returning a
// value cannot use ASSERT_TRUE.
Captured renderInProcess (const juce::AudioBuffer<float>& input, double rate, RenderSettings settings)
{
    Captured c;
    c.out.setSize (input.getNumChannels(), input.getNumSamples());
    BufferSource source (input, rate);
    RenderHooks hooks;
    hooks.output = [&c] (const juce::AudioBuffer<float>& audio, int start, int count)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            c.out.copyFrom (ch, c.written, audio, ch, start, count);
        c.written += count;
        return true;
    };
    hooks.report = [&c] (juce::int64, const juce::DynamicObject& record)
    { c.spans.push_back ((juce::int64) record.getProperty ("span")); };
    juce::String error;
    EXPECT_TRUE (render (source, settings, hooks, c.result, error)) << error;
    return c;
}

// The default of 1600 samples between reports makes 30 a second at 48 kHz. Threading is left at
// the settings' own default.
RenderSettings lite (int block, bool align, int every = 1600)
{
    RenderSettings s;
    s.values = test::liteDefaults();
    s.block = block;
    s.align = align;
    s.reportEvery = every;
    return s;
}

struct Cadence
{
    int block;
    int every;
    bool align;
};

std::ostream& operator<< (std::ostream& out, const Cadence& c)
{
    return out << "block " << c.block << " every " << c.every << (c.align ? " aligned" : " raw");
}

class ReportCadence : public testing::TestWithParam<Cadence>
{
};

TEST_P (ReportCadence, TakesOneAfterTheBlockThatReachesEachMultipleAndOneAtTheEnd)
{
    const auto& c = GetParam();
    const auto input = test::testVoice (48000.0, 0.5, 2);
    const auto length = (juce::int64) input.getNumSamples();
    const auto captured = renderInProcess (input, 48000.0, lite (c.block, c.align, c.every));
    const auto& records = captured.result.records;
    // Positions count input samples. When aligned, they lie behind the engine's stream by its
    // delay of 96 samples.
    const juce::int64 offset = c.align ? 96 : 0;

    ASSERT_FALSE (records.empty());
    EXPECT_EQ (records.back().pos, length);
    juce::int64 previous = 0, expectedNext = c.every;
    // The last record is left out, since the input's end need not fall on a block end.
    for (size_t k = 0; k + 1 < records.size(); ++k)
    {
        const auto pos = records[k].pos;
        // Reports come at block ends of the engine's stream, which runs offset ahead.
        EXPECT_EQ ((pos + offset) % c.block, 0) << "record " << k;
        // Together these two say that this block, and not the one before, reached the multiple.
        // With block 512, every 1600 and alignment, block ends lie at 512k - 96: 1440 is short of
        // 1600, so the first record is at 1952, and the next, due from 3200, is at 3488.
        EXPECT_GE (pos, expectedNext) << "record " << k;
        EXPECT_LT (pos - c.block, expectedNext) << "record " << k;
        // Multiples passed within one block share a record. With block 2048 and every 300, the
        // first is at 1952 and the next is due from 2100, not from 600.
        expectedNext = (pos / c.every + 1) * c.every;
        EXPECT_GT (pos, previous);
        previous = pos;
    }
    // The end gets a single record even where a block and a multiple both finish there, as with 64
    // and 64 over 24000 samples.
    EXPECT_GT (length, previous);

    // The engine's own count of samples between reports agrees, the delay included.
    ASSERT_EQ (captured.spans.size(), records.size());
    // The first span also covers the delay: a record at 1952 follows 2048 samples through the
    // engine. Later spans are plain differences, as the offset cancels out.
    EXPECT_EQ (captured.spans.front(), records.front().pos + offset);
    for (size_t k = 1; k < records.size(); ++k)
        EXPECT_EQ (captured.spans[k], records[k].pos - records[k - 1].pos) << "record " << k;
}

INSTANTIATE_TEST_SUITE_P (Cadences, ReportCadence,
                          testing::Values (Cadence { 512, 1600, true }, Cadence { 512, 1600, false },
                                           Cadence { 100, 1000, true }, Cadence { 2048, 300, true },
                                           Cadence { 64, 64, false }, Cadence { 333, 5000, true }));

TEST (RenderAlignment, IsTheRawOutputWithTheDelayTakenOffAndTheTailFlushed)
{
    const double rate = 48000.0;
    const auto input = test::testVoice (rate, 0.4, 2);
    const int n = input.getNumSamples(), delay = 96;

    const auto aligned = renderInProcess (input, rate, lite (512, true));
    EXPECT_EQ (aligned.result.latency, delay);
    ASSERT_EQ (aligned.written, n);

    // The raw stream of the input followed by delay samples of silence, from the engine itself.
    juce::AudioBuffer<float> longer (2, n + delay);
    // A new AudioBuffer's contents are not initialised, so the tail is silent only after this.
    longer.clear();
    for (int ch = 0; ch < 2; ++ch)
        longer.copyFrom (ch, 0, input, ch, 0, n);
    test::Direct how;
    how.values = test::liteDefaults();
    const auto raw = test::runDirect (longer, rate, how);

    // The last sample compared is raw's n + 95, which exists because the input was lengthened by
    // the delay.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (aligned.out.getSample (ch, i), raw.getSample (ch, i + delay)) << "channel " << ch << " at " << i;
}

TEST (RenderRecords, KeepTheReportsFiguresWithoutItsSpectrum)
{
    // Without a report file the render reads the figures alone; the summary must not change.
    const double rate = 48000.0;
    const auto input = test::testVoice (rate, 1.0, 2);
    auto settings = lite (512, true);
    settings.values = { 6500.0f, -40.0f, 12.0f, 0.0f };

    RenderResult full, figures;
    int spectra = 0;
    RenderHooks hooks;
    hooks.output = [] (const juce::AudioBuffer<float>&, int, int) { return true; };
    juce::String error;
    BufferSource figuresSource (input, rate), fullSource (input, rate);
    // This render must come before hooks.report is set, as the missing hook is what makes it read
    // the figures alone.
    ASSERT_TRUE (render (figuresSource, settings, hooks, figures, error)) << error;
    hooks.report = [&spectra] (juce::int64, const juce::DynamicObject& record)
    { spectra += record.hasProperty ("spec"); };
    ASSERT_TRUE (render (fullSource, settings, hooks, full, error)) << error;

    // Shows that the second render did carry spectra, so that two different ways of reading are
    // being compared.
    EXPECT_GT (spectra, 0);
    ASSERT_EQ (figures.records.size(), full.records.size());
    double largest = 0.0;
    for (size_t k = 0; k < full.records.size(); ++k)
    {
        EXPECT_EQ (figures.records[k].pos, full.records[k].pos) << k;
        EXPECT_EQ (figures.records[k].reduction, full.records[k].reduction) << k;
        EXPECT_EQ (figures.records[k].redL, full.records[k].redL) << k;
        EXPECT_EQ (figures.records[k].redR, full.records[k].redR) << k;
        largest = std::max (largest, full.records[k].reduction);
    }
    // Without real reduction the equalities above could hold between zeros and prove nothing.
    EXPECT_GT (largest, 3.0);

    // The engine's own figures read carries the reduction and no spectrum.
    auto engine = makeEngine (false);
    engine->prepare (rate, 512, 2);
    engine->refreshLatency (settings.values.data());
    juce::AudioBuffer<float> block (2, 512);
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, input, c, 0, 512);
    engine->process (block, settings.values.data(), qw::HostInfo());
    juce::DynamicObject record;
    engine->collectFigures (record);
    EXPECT_TRUE (record.hasProperty ("reduction"));
    EXPECT_TRUE (record.hasProperty ("redL"));
    EXPECT_FALSE (record.hasProperty ("spec"));
}

/*  Reading, processing and writing in turn on one thread (as files side by side in a batch do)
    give what the three threads give: the same samples and records, over one chunk, several, a
    length that ends exactly on a chunk, and a failing write stops both the same way. */
TEST (RenderOverlap, InTurnOnOneThreadGivesWhatThreeThreadsGive)
{
    const double rate = 48000.0;
    // The lengths stand for less than one chunk of 65536, exactly two, and three with 3392 samples
    // over.
    for (const int length : { 20000, 65536 * 2, 200000 })
    {
        SCOPED_TRACE (length);
        // Five seconds are 240000 samples, enough for the longest length to be copied from.
        const auto voice = test::testVoice (rate, 5.0, 2);
        juce::AudioBuffer<float> input (2, length);
        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, 0, voice, ch, 0, length);

        for (const bool align : { true, false })
        {
            auto settings = lite (512, align);
            // Relies on overlap being on by default; only the second render turns it off.
            const auto threads = renderInProcess (input, rate, settings);
            settings.overlap = false;
            const auto inTurn = renderInProcess (input, rate, settings);

            ASSERT_EQ (inTurn.written, threads.written);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < threads.written; ++i)
                    ASSERT_EQ (inTurn.out.getSample (ch, i), threads.out.getSample (ch, i)) << ch << " at " << i;
            // Asserted before the loop because it indexes both lists by one size.
            ASSERT_EQ (inTurn.result.records.size(), threads.result.records.size());
            for (size_t k = 0; k < threads.result.records.size(); ++k)
            {
                EXPECT_EQ (inTurn.result.records[k].pos, threads.result.records[k].pos);
                EXPECT_EQ (inTurn.result.records[k].reduction, threads.result.records[k].reduction);
            }
            EXPECT_EQ (inTurn.spans, threads.spans);
            EXPECT_EQ (inTurn.result.length, (juce::int64) length);
        }
    }

    const auto input = test::testVoice (rate, 4.0, 2);
    for (const bool overlap : { true, false })
    {
        auto settings = lite (512, true);
        settings.overlap = overlap;
        int writes = 0;
        RenderHooks hooks;
        // Accepts the first write and refuses the second. A count of 2 afterwards therefore means
        // that no third write was tried, and that the input was long enough to reach the second.
        hooks.output = [&writes] (const juce::AudioBuffer<float>&, int, int) { return ++writes < 2; };
        BufferSource source (input, rate);
        RenderResult result;
        juce::String error;
        EXPECT_FALSE (render (source, settings, hooks, result, error)) << overlap;
        EXPECT_TRUE (error.contains ("could not be written")) << error;
        EXPECT_EQ (writes, 2) << "nothing is written after the failure";
    }
}

// Not even the record at the end is made, nor are the 96 delay samples written, and the render
// still counts as successful.
TEST (RenderAlignment, GivesAnEmptyInputAnEmptyOutput)
{
    const auto captured = renderInProcess (juce::AudioBuffer<float> (2, 0), 48000.0, lite (512, true));
    EXPECT_EQ (captured.written, 0);
    EXPECT_TRUE (captured.result.records.empty());
}

TEST (Envelope, HoldsEachColumnsLowestAndHighestSample)
{
    juce::AudioBuffer<float> ramp (2, 8);
    for (int i = 0; i < 8; ++i)
    {
        // One channel rises and the other falls, so a column's highest value comes from channel 0
        // and its lowest from channel 1. Both come out right only if the channels are merged.
        ramp.setSample (0, i, (float) i);
        ramp.setSample (1, i, (float) -i);
    }
    Envelope env;
    env.reset (4, 10);
    // The two pieces cover samples 0 to 4 and 5 to 7 of the ten announced. Sample i belongs to
    // column i * 4 / 10 rounded down, so 5 opens column 2 and 8 would open column 3.
    env.add (ramp, 0, 5, 0);
    env.add (ramp, 5, 3, 5);
    ASSERT_EQ (env.columns(), 4);
    // Ten samples over four columns: 0-2, 3-4, 5-7, 8-9; the last is never reached.
    const float low[] = { -2, -4, -7 }, high[] = { 2, 4, 7 };
    for (int c = 0; c < 3; ++c)
    {
        ASSERT_TRUE (env.filled (c));
        EXPECT_EQ (env.lowest (c), low[c]);
        EXPECT_EQ (env.highest (c), high[c]);
    }
    EXPECT_FALSE (env.filled (3));
}

/*  The summary reads the engine's figures after every block; each record still gives the
    largest reduction and detector level since the record before, as an engine read only at the
    records gives them. */
TEST (RenderRecords, KeepTheirPeaksThoughTheFiguresAreReadAfterEveryBlock)
{
    const double rate = 48000.0;
    const int block = 256, every = 2000;
    const auto input = test::testVoice (rate, 1.0, 2);
    // Without alignment the record positions are the engine's own block ends, so the loop below
    // can find them with no offset.
    auto settings = lite (block, false, every);
    settings.values = { 6500.0f, -40.0f, 12.0f, 0.0f };

    std::vector<std::pair<double, double>> got;
    BufferSource source (input, rate);
    RenderHooks hooks;
    hooks.output = [] (const juce::AudioBuffer<float>&, int, int) { return true; };
    hooks.report = [&got] (juce::int64, const juce::DynamicObject& record)
    { got.emplace_back ((double) record.getProperty ("reduction"), (double) record.getProperty ("det")); };
    RenderResult result;
    juce::String error;
    ASSERT_TRUE (render (source, settings, hooks, result, error)) << error;

    // The engine driven alone, read only where the render took its records.
    auto engine = makeEngine (false);
    engine->prepare (rate, block, 2);
    engine->refreshLatency (settings.values.data());
    std::vector<std::pair<double, double>> want;
    juce::int64 next = every;
    // Holds for this thread until the test ends. Flushing denormals can change very small values,
    // and the figures are compared exactly.
    const juce::ScopedNoDenormals noDenormals;
    for (int at = 0; at < input.getNumSamples(); at += block)
    {
        // 48000 samples are 187 blocks of 256 and a last one of 128.
        const int n = std::min (block, input.getNumSamples() - at);
        juce::AudioBuffer<float> piece (2, n);
        for (int c = 0; c < 2; ++c)
            piece.copyFrom (c, 0, input, c, at, n);
        engine->process (piece, settings.values.data(), qw::HostInfo());
        // The same rule as the render's: the first block end at or past 2000 is 2048, the next one
        // due from 4000 is 4096, and the end always counts. Reading at other blocks too would
        // divide a peak's stretch between several reads.
        if (at + n >= next || at + n == input.getNumSamples())
        {
            juce::DynamicObject record;
            engine->collectFigures (record);
            want.emplace_back ((double) record.getProperty ("reduction"), (double) record.getProperty ("det"));
            next = ((at + n) / every + 1) * every;
        }
    }
    ASSERT_EQ (got.size(), want.size());
    double largest = 0.0;
    for (size_t k = 0; k < got.size(); ++k)
    {
        EXPECT_EQ (got[k], want[k]) << "record " << k;
        largest = std::max (largest, want[k].first);
    }
    EXPECT_GT (largest, 3.0);
    // The last record is at the end of the input, so every block falls within some record and the
    // overall peak must be the largest of theirs.
    EXPECT_EQ (result.tally.stats (result.length, rate).peak, largest);
}
} // namespace
} // namespace deess::render
