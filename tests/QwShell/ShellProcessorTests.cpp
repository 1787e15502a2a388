/*
 * Drives a qw::ShellProcessor as a host would, through bus layouts, parameter changes,
 * prepareToPlay, processBlock, a play head and timer ticks, then checks the buffer it leaves
 * behind and what its engine was handed. engineOf() reaches a recording engine whose fields keep
 * the arguments of its calls and whose settings, such as outputGain and reportedLatency, shape
 * what it gives back. The audio tests share one order: definition, layout, prepare, engine
 * settings, process, compare. Where bypass is set matters: before prepare the cross-fade starts at
 * its end position, after prepare it runs its 20 ms. Processing is in place, so expected samples
 * come from a second identical buffer or from a formula.
 */
#include "TestShell.h"

#include <QwShell/HostParameters.h>
#include <QwShell/ParameterText.h>
#include <support/RealTimeProbe.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace qw::test;
using juce::AudioChannelSet;

// ---------------------------------------------------------------------------------------------
// Bus layouts

struct LayoutCase
{
    // Also becomes the test's name suffix through the generator lambda at the table, so it must be
    // unique there and hold only ASCII letters, digits and underscores.
    const char* name;
    AudioChannelSet input, output;
    // When false the layout is built with a single input bus and sideChain is not looked at.
    bool sideChainDefinition;
    AudioChannelSet sideChain;
    bool accepted;
};

// GoogleTest prints a failing parameter through this operator, and would dump the raw bytes of the
// struct without it. It has to live in the struct's own namespace to be found by
// argument-dependent lookup.
std::ostream& operator<< (std::ostream& out, const LayoutCase& c)
{
    return out << c.name;
}

class Layouts : public testing::TestWithParam<LayoutCase>
{
};

TEST_P (Layouts, AreAcceptedOnlyWhenTheyFit)
{
    const auto& c = GetParam();
    auto definition = shellDefinition();
    // Set before the processor is built, because the number of input buses is already fixed right
    // after construction.
    definition.hasSideChain = c.sideChainDefinition;
    qw::ShellProcessor processor (definition);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (c.input);
    // A disabled side chain is still added, as an empty channel set. JUCE refuses a layout whose
    // bus count differs from the processor's before it asks the processor's own rule, so leaving
    // the bus out would test something else.
    if (c.sideChainDefinition)
        layout.inputBuses.add (c.sideChain);
    layout.outputBuses.add (c.output);

    EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
}

const auto mono = AudioChannelSet::mono();
const auto stereo = AudioChannelSet::stereo();
const auto surround = AudioChannelSet::create5point1();
const auto none = AudioChannelSet::disabled();

// The rows spell out the rule: the main input is mono or stereo, the output is at least as wide as
// the input and at most stereo, and an input must be there. Mono may therefore widen to stereo,
// but stereo may not narrow to mono. A defined side chain may be disabled, mono or stereo,
// independent of the main width, but not surround.
INSTANTIATE_TEST_SUITE_P (Buses, Layouts,
                          testing::Values (LayoutCase { "stereo_stereo", stereo, stereo, false, none, true },
                                           LayoutCase { "mono_mono", mono, mono, false, none, true },
                                           LayoutCase { "mono_stereo", mono, stereo, false, none, true },
                                           LayoutCase { "stereo_mono", stereo, mono, false, none, false },
                                           LayoutCase { "surround_surround", surround, surround, false, none, false },
                                           LayoutCase { "stereo_surround", stereo, surround, false, none, false },
                                           LayoutCase { "surround_stereo", surround, stereo, false, none, false },
                                           LayoutCase { "none_stereo", none, stereo, false, none, false },
                                           LayoutCase { "side_disabled", stereo, stereo, true, none, true },
                                           LayoutCase { "side_mono", stereo, stereo, true, mono, true },
                                           LayoutCase { "side_stereo", mono, stereo, true, stereo, true },
                                           LayoutCase { "side_surround", stereo, stereo, true, surround, false }),
                          [] (const testing::TestParamInfo<LayoutCase>& test)
                          { return std::string (test.param.name); });

// ---------------------------------------------------------------------------------------------
// Host parameters

TEST (HostParameters, FollowTheListWithIdsNamesLabelsAndDefaults)
{
    auto definition = shellDefinition();
    // UTF-8 for "Schwelle ä" taken one byte per character.
    definition.settings[thrRow].label =
        juce::String ("Schwelle ") + juce::String::charToString (0xc3) + juce::String::charToString (0xa4);
    qw::ShellProcessor processor (definition);

    const auto& parameters = processor.getParameters();
    // Fatal on purpose, since everything below indexes the list by row number.
    ASSERT_EQ (parameters.size(), rowCount);

    const juce::StringArray ids { "freq", "thr", "look", "rel", "mode", "bypass" };
    for (int i = 0; i < rowCount; ++i)
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), ids[i]);
        // JUCE uses the version hint when it orders Audio Unit parameters, so both the hint and
        // the order of the ids are something saved host automation can depend on.
        EXPECT_EQ (withId->getVersionHint(), 1);
    }

    EXPECT_EQ (parameters[freqRow]->getName (100), "Frequency");
    // The label went in as the two characters U+00C3 and U+00A4, which are the two UTF-8 bytes of
    // one letter. The parameter's name must have them joined into that single character again.
    EXPECT_EQ (parameters[thrRow]->getName (100), juce::String::fromUTF8 ("Schwelle \xc3\xa4"));
    EXPECT_EQ (parameters[freqRow]->getLabel(), "Hz");
    EXPECT_EQ (parameters[lookRow]->getLabel(), "ms");

    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameters[freqRow]), nullptr);
    const auto* mode = dynamic_cast<juce::AudioParameterChoice*> (parameters[modeRow]);
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, juce::StringArray ({ "One", "Two", "Three" }));
    EXPECT_EQ (mode->getIndex(), 1);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[bypassRow]), nullptr);
    EXPECT_EQ (processor.getBypassParameter(), parameters[bypassRow]);

    const auto values = processor.getCurrentValues();
    // Values are in the rows' own units, not 0 to 1: a choice is its index, here 1 for "Two", and
    // a toggle is 0 or 1. The vectors are compared exactly, so a default has to arrive without
    // rounding from the position mapping.
    const std::vector<float> defaults { 6500.0f, -14.0f, 2.0f, 60.0f, 1.0f, 0.0f };
    EXPECT_EQ (values, defaults);
}

TEST (HostParameters, NumberTextsUseTheRowsConversions)
{
    qw::ShellProcessor processor (shellDefinition());
    auto* freq = processor.getParameterState().getParameter ("freq");
    auto* thr = processor.getParameterState().getParameter ("thr");

    // getText takes a 0 to 1 position, hence the conversion first; 8 is the longest text allowed.
    // The frequency is shown without decimals and the threshold with one.
    EXPECT_EQ (freq->getText (freq->convertTo0to1 (6500.0f), 8), "6500");
    EXPECT_EQ (thr->getText (thr->convertTo0to1 (-30.0f), 8), "-30.0");
    EXPECT_NEAR (freq->convertFrom0to1 (freq->getValueForText ("6.5k")), 6500.0f, 0.01f);
    // The text is read together with its sign and unit and means 3, but the expected value is 0:
    // what is typed is also limited to the top of the row's range.
    EXPECT_NEAR (thr->convertFrom0to1 (thr->getValueForText ("+3 dB")), 0.0f, 1e-6f);
}

TEST (HostParameters, ATextThatIsNotANumberGivesTheDefaultPosition)
{
    qw::ShellProcessor processor (shellDefinition());
    for (const auto* id : { "freq", "thr", "look", "rel" })
    {
        auto* parameter = processor.getParameterState().getParameter (id);
        // "nan" is a text that common number parsers accept, so it has to be caught explicitly. A
        // position that came out as NaN would also fail the comparison below, because NaN is
        // unequal to everything, itself included.
        const auto position = parameter->getValueForText ("nan");
        EXPECT_EQ (position, parameter->getDefaultValue()) << id;
    }
}

struct MappingCase
{
    const char* name;
    qw::Setting row;
    // May lie outside the row's range; the position is then that of the nearer end.
    float value;
    // Normalised position from 0 to 1. One pair serves both directions: it is the expected result
    // of ValueToPosition and the input of PositionToValue.
    float position;
};

std::ostream& operator<< (std::ostream& out, const MappingCase& c)
{
    return out << c.name;
}

class Mapping : public testing::TestWithParam<MappingCase>
{
};

TEST_P (Mapping, ValueToPosition)
{
    const auto& c = GetParam();
    EXPECT_NEAR (qw::parameterRange (c.row).convertTo0to1 (c.value), c.position, 1e-6f);
}

TEST_P (Mapping, PositionToValue)
{
    const auto& c = GetParam();
    const auto range = qw::parameterRange (c.row);
    // A case outside the range cannot come back as it went in. "log_below" maps 100 to position 0,
    // and position 0 maps back to 2000, so the expected value is limited first.
    const auto expected = juce::jlimit (c.row.min, c.row.max, c.value);
    // The tolerance grows with the value: about 0.012 at 12000, where neighbouring floats are
    // already about 0.001 apart, yet about 0.00001 near 0, where a fixed 0.012 would hide real
    // errors.
    EXPECT_NEAR (range.convertFrom0to1 (c.position), expected, std::abs (expected) * 1e-6f + 1e-5f);
}

// No mapping law is passed for these four rows, so the cases below also check the one that is
// chosen. This row is expected to be logarithmic: its middle is sqrt (2000 * 12000) = 4898.98, and
// a third of the way up is 2000 times the cube root of 6, about 3634.
const auto logFreq = qw::Setting::number ("freq", "F", 2000.0f, 12000.0f, 6500.0f, "Hz");
// Expected to be linear: the middle is -60 + 0.5 * 60 = -30, and a quarter of the way up is -45.
const auto linearThr = qw::Setting::number ("thr", "T", -60.0f, 0.0f, -14.0f, "dB");
// A range starting at 0 has no logarithm to start from, and this one is expected to follow 10 * t
// * t. Position 0.5 gives 2.5 and position 0.1 gives 0.1.
const auto squareTime = qw::Setting::number ("look", "L", 0.0f, 10.0f, 2.0f, "ms");
// Also a time in ms, but starting above 0, and expected to be logarithmic: the middle is sqrt (10
// * 1000) = 100.
const auto logTime = qw::Setting::number ("rel", "R", 10.0f, 1000.0f, 60.0f, "ms");

// Log rows: the geometric mean sits at the middle; square law: a quarter of the range at the middle.
INSTANTIATE_TEST_SUITE_P (Rows, Mapping,
                          testing::Values (MappingCase { "log_bottom", logFreq, 2000.0f, 0.0f },
                                           MappingCase { "log_middle", logFreq, 4898.979486f, 0.5f },
                                           MappingCase { "log_top", logFreq, 12000.0f, 1.0f },
                                           MappingCase { "log_third", logFreq, 2000.0f * 1.8171206f, 1.0f / 3.0f },
                                           MappingCase { "log_below", logFreq, 100.0f, 0.0f },
                                           MappingCase { "log_above", logFreq, 20000.0f, 1.0f },
                                           MappingCase { "linear_middle", linearThr, -30.0f, 0.5f },
                                           MappingCase { "linear_quarter", linearThr, -45.0f, 0.25f },
                                           MappingCase { "square_middle", squareTime, 2.5f, 0.5f },
                                           MappingCase { "square_tenth", squareTime, 0.1f, 0.1f },
                                           MappingCase { "square_top", squareTime, 10.0f, 1.0f },
                                           MappingCase { "square_below", squareTime, -3.0f, 0.0f },
                                           MappingCase { "log_time_middle", logTime, 100.0f, 0.5f }),
                          [] (const testing::TestParamInfo<MappingCase>& test)
                          { return std::string (test.param.name); });

// Shares the name Mapping with the parameterised fixture without clashing, since those tests are
// registered under Rows/Mapping.
TEST (Mapping, ARowWithoutARangeMapsEveryValueToZero)
{
    // With both ends at 5 the width is 0, and a plain (v - min) / (max - min) would give 0 / 0 for
    // the value 5 and infinities elsewhere.
    const auto flat = qw::Setting::number ("flat", "X", 5.0f, 5.0f, 5.0f, "dB");
    // The law is named explicitly so that the logarithmic path, too, meets a range whose ends are
    // the wrong way round.
    const auto inverted = qw::Setting::number ("inv", "X", 10.0f, 2.0f, 5.0f, "Hz", qw::Setting::Logarithmic);
    for (const auto& row : { flat, inverted })
    {
        const auto range = qw::parameterRange (row);
        // The values lie below, on, between and above the ends of both rows, and the comparison is
        // exact, so a NaN or a stray position outside 0 to 1 fails.
        for (const auto v : { -100.0f, 2.0f, 5.0f, 7.0f, 10.0f, 1.0e6f })
            EXPECT_EQ (range.convertTo0to1 (v), 0.0f) << row.id << " " << v;
        // Going back, each position gives the row's min, which for the inverted row is 10, the
        // larger of its two ends.
        for (const auto t : { 0.0f, 0.5f, 1.0f })
            EXPECT_EQ (range.convertFrom0to1 (t), row.min) << row.id << " " << t;
    }
}

TEST (Mapping, SnappingLimitsToTheRange)
{
    for (const auto& row : { logFreq, linearThr, squareTime, logTime })
    {
        const auto range = qw::parameterRange (row);
        EXPECT_EQ (range.snapToLegalValue (row.max + 100.0f), row.max) << row.id;
        EXPECT_EQ (range.snapToLegalValue (row.min - 100.0f), row.min) << row.id;
        // A value inside the range must come back bit for bit, which shows that snapping applies
        // no step size.
        const auto inside = 0.5f * (row.min + row.max);
        EXPECT_EQ (range.snapToLegalValue (inside), inside) << row.id;
    }
}

// ---------------------------------------------------------------------------------------------
// Audio path

class AudioPath : public testing::Test
{
protected:
    // Sample i of channel c is start + 0.001 * i + 0.5 * c, so ramp (2, 64, 0.1f) holds about
    // 0.603 at channel 1, sample 3. Neighbouring samples and the two channels differ, which makes
    // a shift or a channel swap visible. Equal arguments give equal buffers, so a second call
    // serves as the untouched input after in-place processing.
    static juce::AudioBuffer<float> ramp (int channels, int n, float start)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                buffer.setSample (c, i, start + 0.001f * static_cast<float> (i) + 0.5f * static_cast<float> (c));
        return buffer;
    }

    // Runs one block in place with an empty MIDI buffer; the caller's input is overwritten by the
    // output.
    static void process (qw::ShellProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
};

TEST_F (AudioPath, PrepareHandsTheEngineRateBlockAndChannelsAndReportsLatency)
{
    qw::ShellProcessor processor (shellDefinition (37));
    // Changed before prepare, so that the values the engine receives during prepareToPlay can be
    // told apart from the defaults.
    setValue (processor, "thr", -21.0f);
    processor.prepareToPlay (44100.0, 256);

    const auto& engine = engineOf (processor);
    EXPECT_EQ (engine.preparedRate, 44100.0);
    EXPECT_EQ (engine.preparedBlock, 256);
    EXPECT_EQ (engine.preparedOutputs, 2);
    // The size is checked fatally before the row is indexed.
    ASSERT_EQ (engine.refreshValues.size(), static_cast<size_t> (rowCount));
    EXPECT_FLOAT_EQ (engine.refreshValues[thrRow], -21.0f);
    EXPECT_EQ (processor.getLatencySamples(), 37);
}

TEST_F (AudioPath, TheEngineGetsTheBlockAndTheCurrentValues)
{
    qw::ShellProcessor processor (shellDefinition());
    processor.prepareToPlay (48000.0, 64);
    // Changed after prepare, so the engine sees these values only if they are read again for the
    // block instead of being kept from prepareToPlay.
    setValue (processor, "freq", 3000.0f);
    setValue (processor, "mode", 2.0f);

    auto buffer = ramp (2, 64, 0.1f);
    process (processor, buffer);

    const auto& engine = engineOf (processor);
    EXPECT_EQ (engine.processChannels, 2);
    EXPECT_EQ (engine.processSamples, 64);
    // The definition has no side chain, which the engine learns from two null pointers.
    EXPECT_EQ (engine.sideLeft, nullptr);
    EXPECT_EQ (engine.sideRight, nullptr);
    ASSERT_EQ (engine.processValues.size(), static_cast<size_t> (rowCount));
    // Compared with a tolerance because the value has been through the 0 to 1 position and back;
    // the choice index below must be exact.
    EXPECT_NEAR (engine.processValues[freqRow], 3000.0f, 0.01f);
    EXPECT_EQ (engine.processValues[modeRow], 2.0f);
    EXPECT_EQ (engine.midiCalls, 0);
}

TEST_F (AudioPath, MonoInputOnAStereoLayoutIsHeardOnBothOutputs)
{
    qw::ShellProcessor processor (shellDefinition());
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (AudioChannelSet::mono());
    layout.outputBuses.add (AudioChannelSet::stereo());
    // The layout has to be in place before prepareToPlay, and a refusal must end the test, as the
    // buffer below relies on one input channel and two outputs.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 32);

    auto buffer = ramp (2, 32, 0.2f);
    // Same start as the buffer above, so this single channel equals what channel 0 held before
    // processing.
    const auto input = ramp (1, 32, 0.2f);
    for (int i = 0; i < 32; ++i)
        buffer.setSample (1, i, 0.9f); // whatever the host left in the output-only channel

    process (processor, buffer);

    for (int i = 0; i < 32; ++i)
    {
        EXPECT_FLOAT_EQ (buffer.getSample (0, i), input.getSample (0, i)) << i;
        EXPECT_FLOAT_EQ (buffer.getSample (1, i), input.getSample (0, i)) << i;
    }
}

// The dry copy is the input delayed by the latency at prepare; with the shell's own bypass fully
// on (and an engine that silences) the output is exactly that copy.
struct DelayCase
{
    int latency;
    int preparedBlock;
    // Sizes of successive processBlock calls, which together carry one continuous signal.
    std::vector<int> blocks;
};

std::ostream& operator<< (std::ostream& out, const DelayCase& c)
{
    return out << "latency " << c.latency << ", prepared " << c.preparedBlock << ", " << c.blocks.size() << " blocks";
}

class DryDelay : public AudioPath, public testing::WithParamInterface<DelayCase>
{
};

TEST_P (DryDelay, LinesTheDryCopyUpWithTheLatency)
{
    const auto& c = GetParam();
    qw::ShellProcessor processor (shellDefinition (c.latency));
    // Set before prepare so that the cross-fade starts fully on the dry copy. Set afterwards, the
    // first 20 ms would be a mix and the exact comparison below would fail.
    setValue (processor, "bypass", 1.0f);
    processor.prepareToPlay (48000.0, c.preparedBlock);
    // With the engine silent, whatever is heard can only be the dry copy.
    engineOf (processor).outputGain = 0.0f;

    int t = 0;
    for (const auto n : c.blocks)
    {
        juce::AudioBuffer<float> buffer (2, n);
        for (int i = 0; i < n; ++i)
        {
            // Each sample carries its own position in the whole signal, so a wrong delay shows up
            // as a wrong number. Counting from 1 keeps the first sample distinct from silence, the
            // negated right channel reveals a swap, and whole numbers this small are exact in a
            // float.
            buffer.setSample (0, i, static_cast<float> (t + i + 1));
            buffer.setSample (1, i, -static_cast<float> (t + i + 1));
        }

        process (processor, buffer);
        // A block longer than prepared can reach the engine in several calls, so its size is
        // compared only for blocks that fit.
        if (n <= c.preparedBlock)
        {
            EXPECT_EQ (engineOf (processor).processSamples, n);
        }

        for (int i = 0; i < n; ++i)
        {
            // With a latency of 5, samples 0 to 4 have a negative source and must be silent, and
            // sample 5 must carry the 1 that went in at sample 0.
            const auto source = t + i - c.latency;
            const auto expected = source >= 0 ? static_cast<float> (source + 1) : 0.0f;
            ASSERT_EQ (buffer.getSample (0, i), expected) << "sample " << t + i;
            ASSERT_EQ (buffer.getSample (1, i), -expected) << "sample " << t + i;
        }
        t += n;
    }
}

// The sizes move the delay's wrap point around: blocks of 1, 3, 7 and 17 break its alignment with
// the block starts. A latency of 100 with blocks of 32 needs a delay that spans several blocks;
// its first audible sample is the fifth of the fourth block.
INSTANTIATE_TEST_SUITE_P (Latencies, DryDelay,
                          testing::Values (DelayCase { 0, 64, { 64, 64, 17 } }, DelayCase { 1, 64, { 64, 3, 64 } },
                                           DelayCase { 5, 32, { 32, 7, 32, 1, 32 } },
                                           DelayCase { 100, 32, { 32, 32, 32, 32, 32, 32 } },
                                           // Blocks longer than prepared, in pieces.
                                           DelayCase { 5, 64, { 64, 300, 64 } }, DelayCase { 0, 16, { 500 } }));

// While the shell's own bypass is off only its delay ring keeps up; switched on later, the dry
// copy is still the input delayed by the latency, from the first sample of the cross-fade on,
// whatever the block sizes were meanwhile.
TEST_F (AudioPath, TheDryCopyKeepsUpWhileTheShellsBypassIsOff)
{
    for (const int latency : { 0, 5, 100 })
    {
        qw::ShellProcessor processor (shellDefinition (latency));
        processor.prepareToPlay (1000.0, 32); // the cross-fade takes 20 samples at 1 kHz
        // The silent engine leaves the dry copy times its fade as the whole output once bypass is
        // on.
        engineOf (processor).outputGain = 0.0f;

        int t = 0;
        // The expected dry gain, carried across blocks because the first block with bypass on has
        // only 3 samples. This local hides the fixture's ramp() within the loop.
        float ramp = 0.0f;
        const std::vector<int> blocks { 32, 7, 150, 1, 32, 3, 150, 64, 32 };
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            // The first five blocks, 222 samples in all, run with bypass off. They include a block
            // of 150, longer than the prepared 32 and than the largest latency.
            const bool on = b >= 5;
            setValue (processor, "bypass", on ? 1.0f : 0.0f);
            const int n = blocks[b];
            juce::AudioBuffer<float> buffer (2, n);
            for (int i = 0; i < n; ++i)
            {
                buffer.setSample (0, i, static_cast<float> (t + i + 1));
                buffer.setSample (1, i, -static_cast<float> (t + i + 1));
            }
            process (processor, buffer);

            // Nothing is compared while bypass is off; those blocks are there to feed the delay.
            for (int i = 0; i < n && on; ++i)
            {
                // Accumulated step by step rather than computed as k / 20, since the comparison is
                // exact and the two can differ in the last bits. With latency 5 the first compared
                // sample is 222, its source is 217, and the expected output is 218 * 0.05 = 10.9.
                ramp = std::min (1.0f, ramp + 1.0f / 20.0f);
                const auto source = t + i - latency;
                const auto expected = source >= 0 ? static_cast<float> (source + 1) * ramp : 0.0f;
                ASSERT_EQ (buffer.getSample (0, i), expected) << "latency " << latency << ", sample " << t + i;
                ASSERT_EQ (buffer.getSample (1, i), -expected) << "latency " << latency << ", sample " << t + i;
            }
            t += n;
        }
    }
}

// Moving the ring position after a block divided by the ring's delay, which is 0 when the engine
// reported no latency at prepare.
TEST_F (AudioPath, NoLatencyAtPrepareLeavesTheDryCopyUndelayed)
{
    qw::ShellProcessor processor (shellDefinition (0));
    processor.prepareToPlay (48000.0, 32);
    // Set after prepare, so this run passes through the cross-fade first and then stays on the dry
    // copy.
    setValue (processor, "bypass", 1.0f);
    engineOf (processor).outputGain = 0.0f;

    for (int block = 0; block < 100; ++block) // past the 20 ms cross-fade into the dry copy
    {
        // The start moves with the block number, so a dry copy left over from an earlier block
        // would not match.
        auto buffer = ramp (2, 32, 0.01f * static_cast<float> (block));
        const auto input = ramp (2, 32, 0.01f * static_cast<float> (block));
        process (processor, buffer);
        // 20 ms at 48 kHz are 960 samples, or 30 blocks of 32; skipping 40 leaves some margin
        // before the exact comparison.
        if (block < 40)
            continue;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ (buffer.getSample (c, i), input.getSample (c, i)) << block << " " << c << " " << i;
    }
}

TEST_F (AudioPath, TheBypassCrossFadeTakesTwentyMilliseconds)
{
    qw::ShellProcessor processor (shellDefinition());
    // The low rate turns 20 ms into exactly 20 samples, few enough to check one by one.
    processor.prepareToPlay (1000.0, 64);
    engineOf (processor).outputGain = 0.0f;
    setValue (processor, "bypass", 1.0f);

    // Longer than the fade, so the end of the ramp and the steady state after it are both seen.
    // The input is 1 and the engine is silent, so the output equals the dry share: 0.05 at sample
    // 0, 1 from sample 19 on.
    juce::AudioBuffer<float> buffer (2, 30);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 30; ++i)
            buffer.setSample (c, i, 1.0f);
    process (processor, buffer);

    // At 1 kHz the ramp moves 1/20 per sample: the dry share is visible in the output.
    for (int i = 0; i < 30; ++i)
        EXPECT_NEAR (buffer.getSample (0, i), std::min (1.0, (i + 1) / 20.0), 1e-5) << i;
}

TEST_F (AudioPath, FrameHandledBypassLeavesTheShellCrossFadeAtZero)
{
    // The second argument makes the frame responsible for bypass, so the parameter must not start
    // the shell's own cross-fade.
    qw::ShellProcessor processor (shellDefinition (0, true));
    processor.prepareToPlay (48000.0, 64);
    setValue (processor, "bypass", 1.0f);
    engineOf (processor).outputGain = 0.5f;

    // 40 blocks of 64 are 2560 samples, well beyond the 960 a 20 ms fade would take, and the half
    // gain is expected from the first sample on. A shell fade would let the undamped dry copy
    // through.
    for (int block = 0; block < 40; ++block)
    {
        auto buffer = ramp (2, 64, 0.1f);
        const auto input = ramp (2, 64, 0.1f);
        process (processor, buffer);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_FLOAT_EQ (buffer.getSample (c, i), 0.5f * input.getSample (c, i));
    }
    // The frame can only act on the bypass if the value still reaches the engine side, so it must
    // be handed on as usual.
    EXPECT_FLOAT_EQ (engineOf (processor).processValues[bypassRow], 1.0f);
}

/*  A product whose frame bypasses, prepared with bypass on: the shell's own cross-fade starts on
    its delayed dry copy and moves to the engine's output in 20 ms; from then on the output is the
    engine's alone, block after block (the dry copy is no longer kept, and never read). */
TEST_F (AudioPath, FrameHandledBypassPreparedOnFadesOnceFromTheDelayedCopy)
{
    constexpr int delay = 8;
    qw::ShellProcessor processor (shellDefinition (delay, true));
    setValue (processor, "bypass", 1.0f);
    processor.prepareToPlay (1000.0, 16);
    engineOf (processor).outputGain = 0.5f;

    // The input history of channel 0, from which the delayed copy is worked out at any point of
    // the run.
    std::vector<float> earlier;
    // The dry share. It begins at 1 because bypass was on at prepare, and falls by 0.05 per
    // sample, which is 20 ms at 1 kHz, so it runs out in the second block.
    float fade = 1.0f;
    for (int block = 0; block < 12; ++block)
    {
        auto buffer = ramp (2, 16, 0.05f * static_cast<float> (block));
        const auto input = ramp (2, 16, 0.05f * static_cast<float> (block));
        process (processor, buffer);
        for (int i = 0; i < 16; ++i)
        {
            earlier.push_back (input.getSample (0, i));
            fade = std::max (0.0f, fade - 0.05f);
            // Index of the current sample, already stored above. The 17th sample has index 16: its
            // dry part is sample 8, its fade is 0.15, and the output is expected to be 0.15 of
            // that plus 0.85 of the engine's half-gain sample. The first 8 samples have no source
            // yet and use 0.
            const auto at = earlier.size() - 1;
            const float dry = at >= (size_t) delay ? earlier[at - (size_t) delay] : 0.0f;
            // While the fade runs, the mix is compared with a tolerance. Once it has reached 0 the
            // output must equal this wet value exactly, so no trace of the dry copy may remain.
            const float wet = 0.5f * input.getSample (0, i);
            if (fade > 0.0f)
                EXPECT_NEAR (buffer.getSample (0, i), dry * fade + wet * (1.0f - fade), 1e-6) << block << " " << i;
            else
                ASSERT_EQ (buffer.getSample (0, i), wet) << block << " " << i;
        }
    }
}

TEST_F (AudioPath, ABrokenEngineSampleLeavesAsSilence)
{
    qw::ShellProcessor processor (shellDefinition());
    processor.prepareToPlay (48000.0, 16);
    engineOf (processor).poison = true;

    auto buffer = ramp (2, 16, 0.1f);
    // A second bad sample, coming from the input this time and on the other channel, passes
    // through the engine at its default gain.
    buffer.setSample (1, 3, std::numeric_limits<float>::infinity());
    process (processor, buffer);

    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);
    EXPECT_EQ (buffer.getSample (1, 3), 0.0f);
    // The neighbour of a silenced sample keeps its value, 0.1 + 0.001, so only the broken samples
    // are replaced and not the whole block.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 1), 0.101f);
    // One infinity or NaN in the measured signal would spoil both meters, so the measuring has to
    // work on the cleaned output.
    EXPECT_TRUE (std::isfinite (processor.takePeak()));
    EXPECT_TRUE (std::isfinite (processor.getRms()));
}

TEST_F (AudioPath, AnEmptyBlockIsLeftAlone)
{
    qw::ShellProcessor processor (shellDefinition());
    processor.prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 0);
    // Hosts may send blocks of zero samples; the engine must not be called for them.
    process (processor, buffer);
    EXPECT_EQ (engineOf (processor).processCalls, 0);
}

TEST_F (AudioPath, PeakIsTheLargestSinceThePreviousTake)
{
    qw::ShellProcessor processor (shellDefinition());
    processor.prepareToPlay (48000.0, 8);

    // Sends a silent block with one non-zero sample per channel, at different positions, so the
    // peak must be searched over both channels and the whole length.
    auto block = [&] (float left, float right)
    {
        juce::AudioBuffer<float> buffer (2, 8);
        buffer.clear();
        buffer.setSample (0, 5, left);
        buffer.setSample (1, 2, right);
        process (processor, buffer);
    };

    block (0.3f, -0.2f);
    block (-0.6f, 0.1f);
    block (0.4f, 0.0f);
    // The largest magnitude comes from the middle block and is negative, so the peak must use
    // absolute values and survive the quieter block after it.
    EXPECT_FLOAT_EQ (processor.takePeak(), 0.6f);
    // Taking the peak also resets it; with no block in between there is nothing left to report.
    EXPECT_EQ (processor.takePeak(), 0.0f);

    block (0.25f, -0.125f);
    EXPECT_FLOAT_EQ (processor.takePeak(), 0.25f);
}

TEST_F (AudioPath, RmsCoversTheLastBlocksOutput)
{
    qw::ShellProcessor processor (shellDefinition());
    processor.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        buffer.setSample (0, i, 0.5f);
        // The alternating sign gives this channel a mean of 0, so only a mean of squares finds its
        // level.
        buffer.setSample (1, i, i % 2 == 0 ? 0.25f : -0.25f);
    }
    process (processor, buffer);
    // The squares are averaged over both channels: (0.25 + 0.0625) / 2 = 0.15625, whose root is
    // about 0.395.
    EXPECT_NEAR (processor.getRms(), std::sqrt ((0.25 + 0.0625) / 2.0), 1e-6);

    buffer.clear();
    process (processor, buffer);
    // Exactly 0 after one silent block, so nothing of the earlier level is smoothed into the new
    // one.
    EXPECT_EQ (processor.getRms(), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Song record

using Metre = juce::AudioPlayHead::TimeSignature;

class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    // Empty until a test fills it, which is how a host without any position looks to the
    // processor.
    juce::Optional<PositionInfo> position;
};

struct SongCase
{
    const char* name;
    // For these three fields an empty Optional means that the host does not give the value at all,
    // unlike a value that is given but not valid.
    juce::Optional<double> bpm;
    juce::Optional<double> ppq;
    juce::Optional<juce::AudioPlayHead::TimeSignature> metre;
    bool playing;
    // What both the engine and the processor's getters should report, with defaults in place of
    // refused fields.
    qw::HostInfo expected;
};

std::ostream& operator<< (std::ostream& out, const SongCase& c)
{
    return out << c.name;
}

// Builds an expected record from all its fields, so each table row has to spell out the defaults
// itself: 120 BPM, position 0 and 4/4. A refused tempo is thus 120 with hasBpm false.
qw::HostInfo song (double bpm, bool hasBpm, bool playing, bool hasPosition, double ppq, int num, int den)
{
    qw::HostInfo h;
    h.bpm = bpm;
    h.hasBpm = hasBpm;
    h.playing = playing;
    h.hasPosition = hasPosition;
    h.ppq = ppq;
    h.timeSigNumerator = num;
    h.timeSigDenominator = den;
    return h;
}

class SongRecord : public AudioPath, public testing::WithParamInterface<SongCase>
{
};

TEST_P (SongRecord, TakesOnlyValidFields)
{
    const auto& c = GetParam();
    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (c.bpm);
    info.setPpqPosition (c.ppq);
    info.setTimeSignature (c.metre);
    info.setIsPlaying (c.playing);
    head.position = info;

    qw::ShellProcessor processor (shellDefinition());
    // The processor holds a plain pointer to the play head, so the head is declared before the
    // processor, outlives it, and is detached at the end of the test.
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    process (processor, buffer);

    const auto& got = engineOf (processor).host;
    const auto& want = c.expected;
    EXPECT_EQ (got.bpm, want.bpm);
    EXPECT_EQ (got.hasBpm, want.hasBpm);
    EXPECT_EQ (got.playing, want.playing);
    EXPECT_EQ (got.hasPosition, want.hasPosition);
    EXPECT_EQ (got.ppq, want.ppq);
    EXPECT_EQ (got.timeSigNumerator, want.timeSigNumerator);
    EXPECT_EQ (got.timeSigDenominator, want.timeSigDenominator);

    // The same record is also readable from the processor, where the tempo is a float; the
    // expected value is narrowed in the same way so the comparison can be exact.
    EXPECT_EQ (processor.getSongBpm(), static_cast<float> (want.bpm));
    EXPECT_EQ (processor.isSongPlaying(), want.playing);
    EXPECT_EQ (processor.hasSongPosition(), want.hasPosition);
    EXPECT_EQ (processor.getSongPpq(), want.ppq);
    processor.setPlayHead (nullptr);
}

const auto inf = std::numeric_limits<double>::infinity();
const auto nan = std::numeric_limits<double>::quiet_NaN();

// Each field is judged by itself: an infinite position leaves 140 BPM valid, and a refused tempo
// leaves the playing flag alone. Tempos of 0 and 1 are refused like infinity and NaN. A metre is
// taken with up to 64 beats and a denominator that is a power of two, with 32 taken and 64
// refused. It is refused as a whole, so 7/12 becomes 4/4, not 7/4.
INSTANTIATE_TEST_SUITE_P (
    Hosts, SongRecord,
    testing::Values (
        SongCase { "all_valid", 96.5, 12.25, Metre { 3, 4 }, true, song (96.5, true, true, true, 12.25, 3, 4) },
        SongCase { "zero_bpm", 0.0, 4.0, {}, false, song (120.0, false, false, true, 4.0, 4, 4) },
        SongCase { "one_bpm", 1.0, {}, {}, false, song (120.0, false, false, false, 0.0, 4, 4) },
        SongCase { "infinite_bpm", inf, {}, {}, true, song (120.0, false, true, false, 0.0, 4, 4) },
        SongCase { "nan_bpm", nan, {}, {}, false, song (120.0, false, false, false, 0.0, 4, 4) },
        SongCase { "infinite_ppq", 140.0, inf, {}, true, song (140.0, true, true, false, 0.0, 4, 4) },
        SongCase { "nan_ppq", {}, nan, {}, false, song (120.0, false, false, false, 0.0, 4, 4) },
        SongCase { "seven_eight", {}, {}, Metre { 7, 8 }, false, song (120.0, false, false, false, 0.0, 7, 8) },
        SongCase { "seven_twelve", {}, {}, Metre { 7, 12 }, false, song (120.0, false, false, false, 0.0, 4, 4) },
        SongCase { "sixty_four", {}, {}, Metre { 64, 32 }, false, song (120.0, false, false, false, 0.0, 64, 32) },
        SongCase { "sixty_five", {}, {}, Metre { 65, 4 }, false, song (120.0, false, false, false, 0.0, 4, 4) },
        SongCase { "zero_beats", {}, {}, Metre { 0, 4 }, false, song (120.0, false, false, false, 0.0, 4, 4) },
        SongCase { "whole_notes", {}, {}, Metre { 2, 1 }, false, song (120.0, false, false, false, 0.0, 2, 1) },
        SongCase { "sixty_fourths", {}, {}, Metre { 5, 64 }, false, song (120.0, false, false, false, 0.0, 4, 4) }),
    [] (const testing::TestParamInfo<SongCase>& test) { return std::string (test.param.name); });

TEST_F (AudioPath, WithoutAPlayHeadTheSongRecordKeepsItsDefaults)
{
    FakePlayHead silent; // a play head that gives no position at all
    for (juce::AudioPlayHead* head :
         { static_cast<juce::AudioPlayHead*> (nullptr), static_cast<juce::AudioPlayHead*> (&silent) })
    {
        // A new processor per round, so that nothing recorded with the first head can carry over
        // to the second.
        qw::ShellProcessor processor (shellDefinition());
        processor.setPlayHead (head);
        processor.prepareToPlay (48000.0, 16);
        juce::AudioBuffer<float> buffer (2, 16);
        buffer.clear();
        process (processor, buffer);

        const auto& got = engineOf (processor).host;
        EXPECT_EQ (got.bpm, 120.0);
        EXPECT_FALSE (got.hasBpm);
        EXPECT_FALSE (got.playing);
        EXPECT_FALSE (got.hasPosition);
        EXPECT_EQ (got.timeSigNumerator, 4);
        EXPECT_EQ (got.timeSigDenominator, 4);
        processor.setPlayHead (nullptr);
    }
}

TEST_F (AudioPath, SteadyBlocksAllocateNothing)
{
    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (100.0);
    info.setPpqPosition (3.0);
    info.setTimeSignature (Metre { 6, 8 });
    info.setIsPlaying (true);
    head.position = info;

    qw::ShellProcessor processor (shellDefinition (7));
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 128);
    // Both buffers and the MIDI buffer are made before the measurement, because creating them
    // allocates.
    auto buffer = ramp (2, 128, 0.1f);
    auto shorter = ramp (2, 50, 0.1f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi); // the recording engine's own first copy

    qw::test::RealTimeProbe probe;
    probe.measure (
        [&]
        {
            // Two lengths alternate, so a change of block size within the prepared length must not
            // cause a reallocation either.
            for (int block = 0; block < 20; ++block)
            {
                processor.processBlock (buffer, midi);
                processor.processBlock (shorter, midi);
            }
        });
    // Checked after the measurement has ended, which keeps GoogleTest's own allocations out of the
    // count.
    EXPECT_EQ (probe.counts().total(), 0);
    processor.setPlayHead (nullptr);
}

// A block longer than prepared reaches the engine in pieces of whole 128-sample sub-blocks, as
// long as the prepared block allows and at least one sub-block; a block that fits goes whole.
struct PieceCase
{
    int prepared;
    int block;
    // Expected sizes in the order of the engine calls; they add up to the block.
    std::vector<int> pieces;
};

std::ostream& operator<< (std::ostream& out, const PieceCase& c)
{
    return out << "prepared " << c.prepared << ", block " << c.block;
}

class Pieces : public AudioPath, public testing::WithParamInterface<PieceCase>
{
};

// Each piece also sees the song where it starts, as the frame moves it over the sub-blocks before.
TEST_P (Pieces, AreWholeSubBlocksNoLongerThanPrepared)
{
    const auto& c = GetParam();
    FakePlayHead head;
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm (150.0);
    info.setPpqPosition (2.0);
    info.setIsPlaying (true);
    head.position = info;

    qw::ShellProcessor processor (shellDefinition (3));
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, c.prepared);
    engineOf (processor).outputGain = 0.5f;

    auto buffer = ramp (2, c.block, 0.1f);
    const auto input = ramp (2, c.block, 0.1f);
    process (processor, buffer);
    processor.setPlayHead (nullptr);

    const auto& engine = engineOf (processor);
    // Fatal, because the loop indexes the recorded sizes by piece.
    ASSERT_EQ (engine.processCalls, (int) c.pieces.size());
    for (size_t i = 0; i < c.pieces.size(); ++i)
        EXPECT_EQ (engine.processSizes[i], c.pieces[i]) << "piece " << i;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < c.block; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), 0.5f * input.getSample (ch, i))
                << "channel " << ch << ", sample " << i;

    // The engine's record is from its last call, so its position must be the block's start plus
    // the samples before the last piece. For the 1764 block these are 1536 samples, or 0.032 s; at
    // 150 BPM that is 0.08 quarter notes, giving 2.08.
    const auto before = c.block - c.pieces.back();
    EXPECT_NEAR (engine.host.ppq, 2.0 + before / 48000.0 * 150.0 / 60.0, 1e-12);
    EXPECT_EQ (processor.getSongPpq(), 2.0); // the editor sees the block's start
}

// For 441 prepared, three whole sub-blocks fit, so pieces are 384 long and the last takes the
// remaining 228. Only the last piece may be something other than a multiple of 128. A block of 100
// with 64 prepared stays whole, as it is shorter than one sub-block, and a prepared length of 0
// still gives pieces of 128.
INSTANTIATE_TEST_SUITE_P (Blocks, Pieces,
                          testing::Values (PieceCase { 512, 512, { 512 } }, PieceCase { 512, 513, { 512, 1 } },
                                           PieceCase { 512, 2048, { 512, 512, 512, 512 } },
                                           PieceCase { 441, 1764, { 384, 384, 384, 384, 228 } },
                                           PieceCase { 1000, 2000, { 896, 896, 208 } },
                                           PieceCase { 128, 129, { 128, 1 } }, PieceCase { 64, 100, { 100 } },
                                           PieceCase { 64, 256, { 128, 128 } },
                                           PieceCase { 16, 500, { 128, 128, 128, 116 } },
                                           PieceCase { 0, 300, { 128, 128, 44 } }));

// The engine is told the longest piece it will be given: the prepared block, or one sub-block.
TEST_F (AudioPath, PrepareTellsTheEngineAtLeastOneSubBlock)
{
    // The expected length is the larger of the prepared block and 128. It is not rounded down to
    // whole sub-blocks: 129 stays 129, because a block of exactly that size goes to the engine in
    // one piece.
    for (const auto& [prepared, told] : { std::pair { 16, 128 }, std::pair { 127, 128 }, std::pair { 129, 129 } })
    {
        qw::ShellProcessor processor (shellDefinition());
        processor.prepareToPlay (48000.0, prepared);
        EXPECT_EQ (engineOf (processor).preparedBlock, told) << prepared;
    }
}

// A host that plays before it prepares: the shell's own bypass still keeps its dry copy in
// bounds, and the block comes through in pieces.
TEST_F (AudioPath, ABlockBeforeAnyPrepareGoesThroughInPieces)
{
    qw::ShellProcessor processor (shellDefinition (0));
    setValue (processor, "bypass", 1.0f);
    engineOf (processor).outputGain = 0.0f;

    auto buffer = ramp (2, 300, 0.1f);
    // No prepareToPlay has run, so the lengths must follow from the one sub-block minimum: 300 =
    // 128 + 128 + 44.
    process (processor, buffer);

    const auto& engine = engineOf (processor);
    ASSERT_EQ (engine.processCalls, 3);
    EXPECT_EQ (engine.processSizes[0], 128);
    EXPECT_EQ (engine.processSizes[2], 44);
    EXPECT_TRUE (std::isfinite (processor.getRms()));
}

// A block four times the prepared length, the side chain's copy included, allocates nothing, not
// even the first time one comes.
TEST_F (AudioPath, ALongerBlockAllocatesNothing)
{
    for (const int prepared : { 64, 128, 441 })
    {
        auto definition = shellDefinition (3);
        definition.hasSideChain = true;
        qw::ShellProcessor processor (definition);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (AudioChannelSet::stereo());
        layout.inputBuses.add (AudioChannelSet::stereo());
        layout.outputBuses.add (AudioChannelSet::stereo());
        ASSERT_TRUE (processor.setBusesLayout (layout));
        setValue (processor, "bypass", 1.0f); // the shell's own cross-fade reads its dry copy
        processor.prepareToPlay (48000.0, prepared);

        // Four channels, the main pair followed by the side chain pair. This block has only the
        // prepared length, so the first longer one arrives inside the measurement.
        auto first = ramp (4, prepared, 0.1f);
        auto longer = ramp (4, 4 * prepared, 0.1f);
        juce::MidiBuffer midi;
        processor.processBlock (first, midi); // the recording engine's own first copy

        qw::test::RealTimeProbe probe;
        probe.measure (
            [&]
            {
                for (int block = 0; block < 5; ++block)
                    processor.processBlock (longer, midi);
            });
        EXPECT_EQ (probe.counts().total(), 0) << prepared;
        // Confirms that the side chain really was handed over during the run; without it the zero
        // count would say nothing about its copy.
        EXPECT_NE (engineOf (processor).sideLeft, nullptr) << prepared;
    }
}

struct SideChainCase
{
    const char* name;
    AudioChannelSet sideChain;
};

std::ostream& operator<< (std::ostream& out, const SideChainCase& c)
{
    return out << c.name;
}

class SideChain : public AudioPath, public testing::WithParamInterface<SideChainCase>
{
};

TEST_P (SideChain, ReachesTheEngineWhenEnabled)
{
    const auto& sideSet = GetParam().sideChain;
    auto definition = shellDefinition();
    definition.hasSideChain = true;
    qw::ShellProcessor processor (definition);
    EXPECT_EQ (processor.getBusCount (true), 2);
    // The side chain bus exists from the start but is off until a layout enables it.
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (AudioChannelSet::stereo());
    layout.inputBuses.add (sideSet);
    layout.outputBuses.add (AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 16);

    // The buses lie one after the other in the buffer: the main input in channels 0 and 1, the
    // side chain from channel 2. A disabled side chain adds no channels.
    const auto channels = 2 + sideSet.size();
    juce::AudioBuffer<float> buffer (channels, 16);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (c, i, static_cast<float> (c * 100 + i));
    process (processor, buffer);

    const auto& engine = engineOf (processor);
    // The side chain's channels are not counted among those the engine processes.
    EXPECT_EQ (engine.processChannels, 2);
    if (sideSet.size() == 0)
    {
        EXPECT_EQ (engine.sideLeft, nullptr);
        EXPECT_EQ (engine.sideRight, nullptr);
        return;
    }

    ASSERT_NE (engine.sideLeft, nullptr);
    ASSERT_NE (engine.sideRight, nullptr);
    // A mono side chain feeds both sides, so the right pointer must show channel 2 as well; a
    // stereo one has its right side in channel 3. Channel 3, sample 5 was filled with 305.
    const auto rightChannel = sideSet.size() > 1 ? 3 : 2;
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (engine.sideLeft[i], static_cast<float> (200 + i));
        EXPECT_EQ (engine.sideRight[i], static_cast<float> (rightChannel * 100 + i));
    }
}

INSTANTIATE_TEST_SUITE_P (Buses, SideChain,
                          testing::Values (SideChainCase { "stereo", AudioChannelSet::stereo() },
                                           SideChainCase { "mono", AudioChannelSet::mono() },
                                           SideChainCase { "disabled", AudioChannelSet::disabled() }),
                          [] (const testing::TestParamInfo<SideChainCase>& test)
                          { return std::string (test.param.name); });

// With a mono input the side chain comes in right after it, where the spread input goes out: a
// long block's every piece takes its side chain before its own part of the input is spread.
TEST_F (AudioPath, ALongBlockKeepsEachPiecesSideChainBesideAMonoInput)
{
    auto definition = shellDefinition();
    definition.hasSideChain = true;
    qw::ShellProcessor processor (definition);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (AudioChannelSet::mono());
    layout.inputBuses.add (AudioChannelSet::stereo());
    layout.outputBuses.add (AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 16);

    // 300 samples go out as 128, 128 and 44, so the last piece starts at 256.
    constexpr int n = 300, lastPiece = 256;
    // Channel 0 is the mono input and channels 1 and 2 are the side chain, while the output uses
    // channels 0 and 1. Channel 1 is therefore side chain on the way in and right output on the
    // way out.
    juce::AudioBuffer<float> buffer (3, n);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            buffer.setSample (c, i, static_cast<float> (c * 1000 + i));
    process (processor, buffer);

    const auto& engine = engineOf (processor);
    ASSERT_EQ (engine.processCalls, 3);
    ASSERT_NE (engine.sideLeft, nullptr);
    for (int i = 0; i < n - lastPiece; ++i)
    {
        // The engine's pointers are from the last piece, whose first left sample must be 1256. Had
        // the input been spread over the whole block beforehand, 256 would stand there instead.
        EXPECT_EQ (engine.sideLeft[i], static_cast<float> (1000 + lastPiece + i)) << i;
        EXPECT_EQ (engine.sideRight[i], static_cast<float> (2000 + lastPiece + i)) << i;
    }
    // At the end channel 1 holds the spread mono input over the full length, with no side chain
    // value of 1000 or more left in any piece.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (buffer.getSample (1, i), static_cast<float> (i)) << i;
}

// ---------------------------------------------------------------------------------------------
// Message thread: idle and latency

class LatencyWatcher : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
    {
        // Other kinds of change arrive through the same callback and must not raise the count.
        if (details.latencyChanged)
        {
            ++latencyCalls;
            // Read inside the callback, so it shows what a host would see if it asked at the
            // moment it is told.
            lastLatency = processor->getLatencySamples();
            // Calling an empty std::function throws, and most watchers here leave it unset.
            if (onLatency)
                onLatency();
        }
    }

    int latencyCalls = 0;
    // -1 means never told, which stays distinct from a reported latency of 0.
    int lastLatency = -1;
    std::function<void()> onLatency;
};

TEST (ShellTimer, DoesNothingBeforePrepare)
{
    qw::ShellProcessor processor (shellDefinition (12));
    // Called by hand, so the test needs no message loop. The engine was set up with a latency of
    // 12, but until prepare neither the idle call nor that latency may come through.
    processor.timerCallback();
    EXPECT_EQ (engineOf (processor).idleCalls, 0);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (ShellTimer, GivesTheEngineIdleWithTheCurrentValues)
{
    qw::ShellProcessor processor (shellDefinition());
    processor.prepareToPlay (48000.0, 64);
    // Changed after prepare, so the idle call has to collect the values afresh.
    setValue (processor, "rel", 250.0f);
    processor.timerCallback();

    const auto& engine = engineOf (processor);
    EXPECT_EQ (engine.idleCalls, 1);
    ASSERT_EQ (engine.idleValues.size(), static_cast<size_t> (rowCount));
    EXPECT_NEAR (engine.idleValues[relRow], 250.0f, 0.01f);
}

TEST (ShellTimer, TellsTheHostALatencyTheEngineSwitchedAndOnlyThen)
{
    qw::ShellProcessor processor (shellDefinition (10));
    LatencyWatcher watcher;
    // Added before prepare, so the step from 0 to 10 made there counts as the first notification.
    processor.addListener (&watcher);
    processor.prepareToPlay (48000.0, 64);
    EXPECT_EQ (watcher.latencyCalls, 1);

    processor.timerCallback();
    EXPECT_EQ (watcher.latencyCalls, 1);

    // The engine changes its latency without telling anyone; the next timer call has to notice it
    // by comparison, and the one after that must stay quiet.
    engineOf (processor).reportedLatency = 24;
    processor.timerCallback();
    EXPECT_EQ (watcher.latencyCalls, 2);
    EXPECT_EQ (watcher.lastLatency, 24);
    EXPECT_EQ (processor.getLatencySamples(), 24);

    processor.timerCallback();
    EXPECT_EQ (watcher.latencyCalls, 2);
    // The watcher is destroyed before the processor, being declared after it, so it must be
    // removed first.
    processor.removeListener (&watcher);
}

TEST (ShellTimer, RunsOnItsOwnInTheMessageLoop)
{
    qw::ShellProcessor processor (shellDefinition (10));
    processor.prepareToPlay (48000.0, 64);

    LatencyWatcher watcher;
    watcher.onLatency = [] { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    // Added after prepare, so that the notification made there is not counted and the single one
    // expected below is the timer's.
    processor.addListener (&watcher);
    engineOf (processor).reportedLatency = 33;

    // Only a guard against hanging if the timer never fires; nothing is measured.
    struct Guard : juce::Timer
    {
        void timerCallback() override
        {
            // A juce::Timer repeats until stopped, so the guard stops itself and fires once.
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    } guard;
    // If these 20 seconds run out, the loop ends without a notification and the count below fails
    // the test instead of hanging it.
    guard.startTimer (20000);

    juce::MessageManager::getInstance()->runDispatchLoop();
    guard.stopTimer();
    processor.removeListener (&watcher);

    EXPECT_EQ (watcher.latencyCalls, 1);
    EXPECT_EQ (processor.getLatencySamples(), 33);
    // At least one, since the timer may fire again before the loop has actually ended.
    EXPECT_GE (engineOf (processor).idleCalls, 1);
}

// ---------------------------------------------------------------------------------------------
// The rest of what the host and the editor see

TEST (ShellFacts, AnswerFromTheDefinition)
{
    auto definition = shellDefinition();
    qw::ShellProcessor processor (definition);
    // Changed on the engine after construction, so the tail must be asked for when the host wants
    // it. The values recorded with that question show that it is asked with one value per row,
    // even before any prepare.
    engineOf (processor).tail = 0.75;

    EXPECT_EQ (processor.getName(), "Test Shell");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.75);
    EXPECT_EQ (engineOf (processor).tailValues.size(), static_cast<size_t> (rowCount));
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_FALSE (processor.isStandalone());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getStateLoadCount(), 0);
    // 0 is the state before any scale has been set, and setting one takes effect at once.
    EXPECT_EQ (processor.getWindowScale(), 0.0);
    EXPECT_EQ (processor.getUiText(), "");

    processor.setWindowScale (1.75);
    EXPECT_EQ (processor.getWindowScale(), 1.75);
}

TEST (ShellFacts, AProcessorWithoutABypassRowHasNoBypassParameter)
{
    auto definition = shellDefinition();
    // The id is found in the list but belongs to a choice, so the type must be checked too; a host
    // given this parameter as its bypass would switch modes instead.
    definition.bypassId = "mode"; // a row, but not a toggle
    qw::ShellProcessor processor (definition);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}
} // namespace
