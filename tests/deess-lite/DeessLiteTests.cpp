
/*
 * Tests the Lite de-esser at two levels: the adapter that expands its four host values into the
 * full engine's twelve, and the finished plugin as a host drives it. The adapter tests wrap a
 * recording engine and compare what reached it with what was passed in. The product tests build
 * the processor, call prepareToPlay where sound matters, and judge the blocks by their samples,
 * latency, meters and allocations. Arrays of Lite values hold frequency, threshold, range and
 * bypass in that order, which is also the row order of liteRows.
 */
#include <QwShell/LiteEngine.h>
#include <QwShell/ShellProcessor.h>
#include <deess-lite/Plugin.h>
#include <deess/Settings.h>
#include <support/RealTimeProbe.h>
#include <support/RecordingEngine.h>
#include <support/Signals.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace
{
using qw::test::RecordingEngine;

// Has to equal the number of values in expectedFull(), because the recorded vectors are compared
// with that list as a whole, length included.
constexpr int fullCount = 12;

// Puts a recorder behind a LiteEngine. The LiteEngine owns the recorder, and the raw pointer
// beside it lets a test look inside, so that pointer is good for as long as the LiteEngine lives.
struct WrappedRecorder
{
    WrappedRecorder()
    {
        auto owned = std::make_unique<RecordingEngine> (fullCount, 96);
        // The address has to be taken before the move below, which leaves the local unique_ptr
        // null.
        full = owned.get();
        lite = std::make_unique<qw::LiteEngine> (deess::lite::editionMap(), std::move (owned));
    }

    RecordingEngine* full = nullptr;
    std::unique_ptr<qw::LiteEngine> lite;
};

// Frequency, threshold, range and bypass from the host; everything else as the Lite fixes it.
std::vector<float> expectedFull (float freq, float thr, float range, float bypass)
{
    // The host's values land at indices 0, 2, 3 and 11; the other eight are constants. For
    // instance 9000, -30, 12, 0 becomes 9000, 1.2, -30, 12, 60, 100, 0, 2, 100, 1, 0, 0.
    return { freq, 1.2f, thr, range, 60.0f, 100.0f, 0.0f, 2.0f, 100.0f, 1.0f, 0.0f, bypass };
}

struct LiteCase
{
    // Needs at least four entries, since the test reads indices 0 to 3 without a check.
    std::vector<float> lite;
};

// Lets GoogleTest show the values of a failing case instead of the raw bytes of the struct.
std::ostream& operator<< (std::ostream& out, const LiteCase& c)
{
    out << "(";
    for (auto v : c.lite)
        out << v << " ";
    return out << ")";
}

class LiteValues : public testing::TestWithParam<LiteCase>
{
};

TEST_P (LiteValues, ReachTheFullEngineInEveryValuesTakingOperation)
{
    const auto& lite = GetParam().lite;
    const auto expected = expectedFull (lite[0], lite[1], lite[2], lite[3]);

    WrappedRecorder w;
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    // Four entry points take the value array, and the recorder keeps a separate vector for each.
    // An entry point that passed on the short Lite array would therefore fail by itself, whatever
    // the other three do.
    w.lite->process (buffer, lite.data(), {});
    w.lite->idle (lite.data());
    w.lite->tailSeconds (lite.data());
    w.lite->refreshLatency (lite.data());

    // Exact comparison is right here: the values are placed, not computed, so no rounding can come
    // in.
    EXPECT_EQ (w.full->processValues, expected);
    EXPECT_EQ (w.full->idleValues, expected);
    EXPECT_EQ (w.full->tailValues, expected);
    EXPECT_EQ (w.full->refreshValues, expected);
}

// Besides a middle setting, the cases take frequency, threshold and range to both ends of their
// ranges and bypass to both its states.
INSTANTIATE_TEST_SUITE_P (Host, LiteValues,
                          testing::Values (LiteCase { { 9000.0f, -30.0f, 12.0f, 0.0f } },
                                           LiteCase { { 2000.0f, -60.0f, 0.0f, 1.0f } },
                                           LiteCase { { 12000.0f, 0.0f, 24.0f, 0.0f } }));

TEST (LiteEngine, ForwardsTheRestUnchanged)
{
    WrappedRecorder w;
    // The three arguments differ from one another, so a swapped or replaced one shows up in the
    // checks.
    w.lite->prepare (44100.0, 333, 2);
    EXPECT_EQ (w.full->preparedRate, 44100.0);
    EXPECT_EQ (w.full->preparedBlock, 333);
    EXPECT_EQ (w.full->preparedOutputs, 2);

    // Changed after construction, so both calls below must ask the wrapped engine; a figure
    // remembered from earlier would not be 41.
    w.full->reportedLatency = 41;
    EXPECT_EQ (w.lite->latency(), 41);
    // The temporary vector lives until the end of this statement, so its data pointer is good for
    // the duration of the call and no longer.
    EXPECT_EQ (w.lite->refreshLatency (std::vector<float> { 6500.0f, -14.0f, 8.0f, 0.0f }.data()), 41);

    w.full->tail = 0.5;
    // Parentheses matter: they make four zeros, one for each Lite value, while braces would make a
    // vector of two elements, 4 and 0.
    EXPECT_EQ (w.lite->tailSeconds (std::vector<float> (4, 0.0f).data()), 0.5);

    // Both arrays hold zeros, so the checks compare addresses: the pointers themselves must
    // arrive, left and right in their places.
    const float left[4] {}, right[4] {};
    w.lite->setSideChain (left, right);
    EXPECT_EQ (w.full->sideLeft, left);
    EXPECT_EQ (w.full->sideRight, right);

    // A reference-counted object on the stack. Nobody may wrap it in a juce::var here, because
    // dropping the last reference would delete it.
    juce::DynamicObject record;
    w.lite->collectReport (record);
    EXPECT_TRUE (record.hasProperty ("fake"));

    w.lite->handleMessage ("hello");
    EXPECT_EQ (w.full->lastMessage.toString(), "hello");

    w.full->savedText = "full text";
    EXPECT_EQ (w.lite->saveState(), "full text");
    w.lite->loadState ("restore me");
    EXPECT_EQ (w.full->loadedText, "restore me");

    juce::AudioBuffer<float> buffer (1, 8);
    buffer.clear();
    // Filled by position, so the order of the fields in HostInfo matters. The checks below look at
    // the tempo and at the last value given here, the 8 of the time signature.
    const qw::HostInfo host { 133.0, true, true, true, 7.5, 6, 8 };
    w.lite->process (buffer, std::vector<float> { 6500.0f, -14.0f, 8.0f, 0.0f }.data(), host);
    EXPECT_EQ (w.full->processSamples, 8);
    EXPECT_EQ (w.full->processChannels, 1);
    EXPECT_EQ (w.full->host.bpm, 133.0);
    EXPECT_EQ (w.full->host.timeSigDenominator, 8);
}

TEST (LiteEngine, IgnoresMidi)
{
    WrappedRecorder w;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    w.lite->processMidi (midi, 64, std::vector<float> { 6500.0f, -14.0f, 8.0f, 0.0f }.data(), {});
    EXPECT_EQ (w.full->midiCalls, 0);
    // The event is still in the buffer, so the adapter neither hands MIDI on nor consumes it.
    EXPECT_EQ (midi.getNumEvents(), 1);
}

// ---------------------------------------------------------------------------------------------
// The product

struct RowCase
{
    const char* id;
    const char* label;
    qw::Setting::Kind kind;
    float min, max, def;
    const char* unit;
    qw::Setting::Scale scale;
};

// The order is part of what is tested: row i is compared with setting i and with host parameter i,
// and the frequency, threshold and bypass checks further down pick parameters 0, 1 and 3 by
// position.
const RowCase liteRows[] = {
    { "freq", "Frequency", qw::Setting::Number, 2000.0f, 12000.0f, 6500.0f, "Hz", qw::Setting::Logarithmic },
    { "thr", "Threshold", qw::Setting::Number, -60.0f, 0.0f, -14.0f, "dB", qw::Setting::Decibel },
    { "range", "Range", qw::Setting::Number, 0.0f, 24.0f, 8.0f, "dB", qw::Setting::Decibel },
    { "bypass", "Bypass", qw::Setting::Toggle, 0.0f, 1.0f, 0.0f, "", qw::Setting::Linear },
};

TEST (LiteProduct, DefinitionDescribesTheProduct)
{
    const auto d = deess::lite::definition();
    EXPECT_EQ (d.name, "Verdigo Deess Lite");
    EXPECT_EQ (d.editorWidth, 900);
    EXPECT_EQ (d.editorHeight, 560);
    EXPECT_EQ (d.bypassId, "bypass");
    EXPECT_TRUE (d.frameHandlesBypass);
    EXPECT_FALSE (d.hasSideChain);
    EXPECT_FALSE (d.wantsMidi);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_FALSE (d.midiEffectOnly);
    ASSERT_TRUE (d.makeEngine != nullptr);

    // An assertion that stops the test, because the loop uses the same index into liteRows and a
    // longer settings list would read past its end.
    ASSERT_EQ (d.settings.size(), std::size (liteRows));
    for (size_t i = 0; i < d.settings.size(); ++i)
    {
        const auto& row = d.settings[i];
        const auto& want = liteRows[i];
        SCOPED_TRACE (want.id);
        EXPECT_EQ (row.id, want.id);
        EXPECT_EQ (row.label, want.label);
        EXPECT_EQ (row.kind, want.kind);
        EXPECT_EQ (row.min, want.min);
        EXPECT_EQ (row.max, want.max);
        EXPECT_EQ (row.def, want.def);
        EXPECT_EQ (row.unit, want.unit);
        EXPECT_EQ (row.effectiveScale(), want.scale);
    }
}

// Goes through JUCE's plugin factory function, so the tests get the object a host would get. The
// factory returns a raw pointer that the caller owns, hence the unique_ptr. The result is null if
// the processor is not a ShellProcessor, which the first parameter test checks.
std::unique_ptr<qw::ShellProcessor> makeProduct()
{
    return std::unique_ptr<qw::ShellProcessor> (dynamic_cast<qw::ShellProcessor*> (createPluginFilter()));
}

TEST (LiteProduct, TheHostSeesFourParameters)
{
    const auto processor = makeProduct();
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (processor->getName(), "Verdigo Deess Lite");

    const auto& parameters = processor->getParameters();
    ASSERT_EQ (parameters.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto& want = liteRows[i];
        SCOPED_TRACE (want.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), want.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getName (64), want.label);
        EXPECT_EQ (ranged->getLabel(), want.unit);
        // getDefaultValue() is normalised to 0..1, so it is converted back to the setting's unit
        // before the comparison. The mapping works in floating point, which is why these three
        // checks allow a few units in the last place.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), want.def);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (0.0f), want.min);
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (1.0f), want.max);
    }

    // Frequency maps logarithmically, threshold and range linearly.
    auto* freq = dynamic_cast<juce::RangedAudioParameter*> (parameters[0]);
    // Halfway on a logarithmic scale is the geometric mean: the root of 2000 times 12000 is about
    // 4899 Hz, where a linear scale would give 7000 Hz.
    EXPECT_NEAR (freq->convertFrom0to1 (0.5f), std::sqrt (2000.0 * 12000.0), 0.01);
    auto* thr = dynamic_cast<juce::RangedAudioParameter*> (parameters[1]);
    EXPECT_NEAR (thr->convertFrom0to1 (0.5f), -30.0f, 1e-5f);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[3]), nullptr);
    // Compares pointers: the bypass offered to the host is the fourth parameter itself, not an
    // additional one.
    EXPECT_EQ (processor->getBypassParameter(), parameters[3]);
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
}

struct LatencyCase
{
    double sampleRate;
    int latency;
};

void PrintTo (const LatencyCase& c, std::ostream* out)
{
    *out << static_cast<int> (c.sampleRate) << "Hz";
}

class LiteLatency : public testing::TestWithParam<LatencyCase>
{
};

// Two milliseconds of look-ahead.
TEST_P (LiteLatency, IsTheLookAheadInSamples)
{
    const auto processor = makeProduct();
    processor->prepareToPlay (GetParam().sampleRate, 512);
    // The figure told to the host and the engine's own must agree, since the host shifts other
    // tracks by the first while the audio is delayed by the second.
    EXPECT_EQ (processor->getLatencySamples(), GetParam().latency);
    EXPECT_EQ (processor->getEngine().latency(), GetParam().latency);
}

// At 44100 Hz two milliseconds are 88.2 samples, reported as 88; the other rates give whole
// numbers, 96 and 192. The rate is cast to int for the test name because GoogleTest names may not
// contain the decimal point that std::to_string writes for a double.
INSTANTIATE_TEST_SUITE_P (Rates, LiteLatency,
                          testing::Values (LatencyCase { 48000.0, 96 }, LatencyCase { 44100.0, 88 },
                                           LatencyCase { 96000.0, 192 }),
                          [] (const testing::TestParamInfo<LatencyCase>& rate)
                          { return std::to_string (static_cast<int> (rate.param.sampleRate)) + "Hz"; });

TEST (LiteProduct, TheEngineKeepsNoStateOfItsOwn)
{
    auto engine = deess::lite::makeEngine();
    ASSERT_NE (engine, nullptr);
    engine->prepare (48000.0, 256, 2);
    const std::vector<float> lite { 6500.0f, -14.0f, 8.0f, 0.0f };
    EXPECT_EQ (engine->refreshLatency (lite.data()), 96);

    EXPECT_EQ (engine->saveState(), "");
    // Text that is no valid state must leave no trace: the saved text is the same before and
    // after, and so is the latency.
    engine->loadState ("<anything at all>");
    EXPECT_EQ (engine->saveState(), "");
    EXPECT_EQ (engine->latency(), 96);
}

TEST (LiteProduct, BypassLeavesTheShellCrossFadeToTheEngine)
{
    auto definition = deess::lite::definition();
    // Replaces the real engine with a recorder for four values, the number the shell passes for
    // this product. The rest of the definition, with its bypass settings, stays as it is.
    definition.makeEngine = [] { return std::make_unique<RecordingEngine> (4, 0); };
    qw::ShellProcessor processor (definition);
    processor.prepareToPlay (48000.0, 64);
    processor.getParameterState().getParameter ("bypass")->setValueNotifyingHost (1.0f);
    // The cast holds because the factory above makes a RecordingEngine.
    static_cast<RecordingEngine&> (processor.getEngine()).outputGain = 0.25f;

    for (int block = 0; block < 30; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, 0.5f);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        // Bypass is on, yet the output must be the engine's, 0.5 times 0.25 = 0.125, from the
        // first of the 30 blocks to the last. A cross-fade in the shell would pull the samples
        // toward the dry 0.5.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_FLOAT_EQ (buffer.getSample (c, i), 0.125f) << "block " << block;
    }
}

TEST (LiteProduct, BypassedOutputIsTheInputLinedUpWithTheLatency)
{
    const auto processor = makeProduct();
    processor->getParameterState().getParameter ("bypass")->setValueNotifyingHost (1.0f);
    processor->getParameterState().getParameter ("thr")->setValueNotifyingHost (0.0f);
    processor->prepareToPlay (48000.0, 256);
    const auto latency = processor->getLatencySamples();
    ASSERT_EQ (latency, 96);

    // 80 blocks of 256 make 20480 samples, and the comparison starts halfway: output 10240 is set
    // against input 10144, so the delayed index cannot fall below zero.
    const int blocks = 80;
    const auto input = qw::test::noise (0.5, 256 * blocks, 7);
    std::vector<float> output;
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data() + b * 256, 256);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
        {
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
            // Both channels were given the same input, so they must match exactly, not nearly.
            ASSERT_EQ (buffer.getSample (0, i), buffer.getSample (1, i));
            output.push_back (buffer.getSample (0, i));
        }
    }

    // After a generous settling time the output is the dry input, delayed.
    for (size_t i = output.size() / 2; i < output.size(); ++i)
        ASSERT_NEAR (output[i], input[i - (size_t) latency], 1e-4f) << i;
}

// The engine measures its output as it writes it: the meters read exactly what each block wrote,
// mono and stereo, whole and partial groups of samples, after the level has moved.
TEST (LiteProduct, MetersReadWhatTheBlockWrote)
{
    for (const int channels : { 2, 1 })
    {
        const auto processor = makeProduct();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor->setBusesLayout (layout));
        // 300 is also the longest block below, so no block here exceeds the prepared length.
        processor->prepareToPlay (48000.0, 300);

        int block = 0;
        for (const int n : { 300, 37, 128, 1, 300, 255 })
        {
            SCOPED_TRACE (std::to_string (channels) + " channels, block " + std::to_string (block));
            juce::AudioBuffer<float> buffer (channels, n);
            for (int c = 0; c < channels; ++c)
            {
                // Even blocks are loud and odd ones quiet, so a meter that kept something of the
                // previous block would be caught. The seed differs for each block and channel:
                // block 3, channel 1 uses 7.
                const auto input = qw::test::noise (block % 2 == 0 ? 0.8 : 0.05, n, (std::uint64_t) (block * 2 + c));
                buffer.copyFrom (c, 0, input.data(), n);
            }
            juce::MidiBuffer midi;
            // Discards whatever peak has been gathered so far, so that the reading after the block
            // belongs to that block alone.
            processor->takePeak();
            processor->processBlock (buffer, midi);

            float largest = 0.0f;
            double sum = 0.0;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const float y = buffer.getSample (c, i);
                    largest = std::max (largest, std::abs (y));
                    sum += (double) y * y;
                }
            // A maximum involves no rounding, so it must match exactly. The RMS is a sum whose
            // order of addition may differ, so it gets a relative tolerance; it is one figure over
            // both channels, dividing by 600 for a stereo block of 300.
            EXPECT_EQ (processor->takePeak(), largest);
            const auto rms = (float) std::sqrt (sum / ((double) n * channels));
            EXPECT_NEAR (processor->getRms(), rms, 1e-6f * rms);
            ++block;
        }
    }
}

TEST (LiteProduct, SteadyBlocksAllocateNothing)
{
    const auto processor = makeProduct();
    processor->prepareToPlay (48000.0, 512);
    const auto input = qw::test::noise (0.3, 512, 3);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    // processBlock() overwrites the buffer with its output, so the input is copied in afresh
    // before each block.
    auto refill = [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, input.data(), 512);
    };
    refill();
    // The first block runs outside the probe, so that anything set up on first use is not counted
    // against the steady state.
    processor->processBlock (buffer, midi);

    qw::test::RealTimeProbe probe;
    probe.measure (
        [&]
        {
            for (int block = 0; block < 50; ++block)
            {
                refill();
                processor->processBlock (buffer, midi);
            }
        });
    EXPECT_EQ (probe.counts().total(), 0);
}

/*  A block longer than prepared goes to the engine in pieces of whole sub-blocks. With the
    settings standing still while it plays it must sound, bit for bit, as the same block after a
    prepare for its whole length, and its meters must read the same; a setting moved before it
    glides through it, sub-block by sub-block, and shows where a piece would break a sub-block. */
struct LongBlockCase
{
    const char* name;
    double rate;
    int prepared;
    // Lengths in playing order. The list may not be empty, since its largest entry is the length
    // the second processor is prepared for.
    std::vector<int> blocks;
    int movesBefore; // the block before which a setting moves, or -1
    const char* moved;
    // In the setting's own unit, such as dB or Hz; the test converts it to 0..1.
    float to;
};

std::ostream& operator<< (std::ostream& out, const LongBlockCase& c)
{
    return out << c.name;
}

class LongBlock : public testing::TestWithParam<LongBlockCase>
{
};

TEST_P (LongBlock, SoundsAsAfterAPrepareForItsLength)
{
    const auto& c = GetParam();
    const auto longest = *std::max_element (c.blocks.begin(), c.blocks.end());
    const auto inPieces = makeProduct();
    const auto whole = makeProduct();
    auto set = [] (qw::ShellProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };
    for (auto* processor : { inPieces.get(), whole.get() })
    {
        set (*processor, "freq", 5200.0f);
        set (*processor, "thr", -34.0f);
        set (*processor, "range", 14.0f);
    }
    inPieces->prepareToPlay (c.rate, c.prepared);
    whole->prepareToPlay (c.rate, longest);

    // From just before the first sibilant, so that the long blocks are turned down.
    const auto voice = qw::test::sibilantVoice (c.rate, 1.5, 5).samples;
    auto at = (size_t) (0.27 * c.rate);
    double energy = 0.0;
    for (size_t b = 0; b < c.blocks.size(); ++b)
    {
        // Both processors get the move before the same block, so their glides begin at the same
        // sample. With -1 the comparison is never true and the settings stand still throughout.
        if ((int) b == c.movesBefore)
            for (auto* processor : { inPieces.get(), whole.get() })
                set (*processor, c.moved, c.to);

        const int n = c.blocks[b];
        juce::AudioBuffer<float> a (2, n), w (2, n);
        for (int i = 0; i < n; ++i, ++at)
            for (int ch = 0; ch < 2; ++ch)
            {
                // The right channel reads the voice 29 samples ahead of the left, so the channels
                // differ and a mix-up between them would show. The index wraps round at the end of
                // the recording.
                const auto x = voice[(at + (size_t) ch * 29) % voice.size()];
                a.setSample (ch, i, x);
                w.setSample (ch, i, x);
            }
        juce::MidiBuffer midi;
        inPieces->processBlock (a, midi);
        whole->processBlock (w, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const auto y = a.getSample (ch, i);
                // Compares the bytes, because == would accept 0.0 for -0.0 and would reject a NaN
                // that is the same on both sides.
                ASSERT_EQ (std::memcmp (&y, w.getReadPointer (ch) + i, sizeof y), 0)
                    << "block " << b << ", channel " << ch << ", sample " << i << ": " << y << " against "
                    << w.getSample (ch, i);
                energy += (double) y * y;
            }
        EXPECT_EQ (inPieces->takePeak(), whole->takePeak()) << "block " << b;
        EXPECT_NEAR (inPieces->getRms(), whole->getRms(), 1e-6f * whole->getRms()) << "block " << b;
    }
    // Guards against a hollow pass: two silent outputs would also be identical.
    EXPECT_GT (energy, 0.0);
}

// Several last or near-last blocks exceed a multiple of the prepared length by a little: 259 is
// four times 64 plus 3, 1841 four times 441 plus 77, 2049 four times 512 plus 1, 1237 four times
// 300 plus 37. They leave a short piece at the end.
INSTANTIATE_TEST_SUITE_P (
    Shell, LongBlock,
    testing::Values (
        LongBlockCase { "PreparedUnderASubBlock", 48000.0, 64, { 64, 256, 64, 259, 100 }, 1, "thr", -48.0f },
        LongBlockCase { "PreparedOdd", 44100.0, 441, { 441, 1764, 100, 1841 }, 1, "range", 22.0f },
        LongBlockCase { "PreparedWholeSubBlocks", 48000.0, 512, { 512, 2048, 3, 2049 }, 2, "freq", 8000.0f },
        LongBlockCase { "StandingFromPrepare", 48000.0, 1000, { 4000, 4000, 1 }, -1, "thr", 0.0f },
        LongBlockCase { "BypassSwitchedBetweenBlocks", 48000.0, 256, { 256, 1024, 1024 }, 1, "bypass", 1.0f },
        LongBlockCase { "ThresholdMovedBetweenBlocks", 96000.0, 300, { 300, 1200, 1200, 1237 }, 2, "thr", -48.0f }),
    [] (const testing::TestParamInfo<LongBlockCase>& test) { return std::string (test.param.name); });

TEST (LiteProduct, TakesMonoAndStereoButNotSurround)
{
    const auto processor = makeProduct();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // Mono in with stereo out is the mixed layout; the meter test above sets matching mono and
    // stereo ones.
    EXPECT_TRUE (processor->checkBusesLayoutSupported (layout));
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (processor->checkBusesLayoutSupported (layout));
    EXPECT_FALSE (processor->acceptsMidi());
}
} // namespace
