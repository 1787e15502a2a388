/*
 * Loads the built VST3 plug-in through JUCE's hosting classes and checks what a host gets back. A
 * test that needs a running plug-in makes its own with create() and stops at once if that gives
 * null, so no parameter change leaks from one test to the next. Parameters are reached by index
 * and compared as 0...1 positions, which the three position helpers work out from plain values
 * independently of the plug-in. Two parameterised suites cover position to text and text to
 * position. The last test chains the rest: move, process, save, look inside the saved bytes,
 * restore, save again.
 */
#include "HostedPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

/*  What only the VST3 bundle shows in the framework's VST3 hosting: its version and category, its
    parameters read and moved through their texts, and its state carried to a second instance. */
namespace
{
using namespace qw::test;

// Places in the host's parameter list. SeesTheFourParametersInOrder pins that order, so a change
// there has to be matched here.
constexpr int freqIndex = 0, thrIndex = 1, rangeIndex = 2, bypassIndex = 3;

// The host's 0...1 positions of the three Number rows, worked out here from their ranges:
// frequency logarithmic over 2000...12000 Hz, threshold and range linear.
double freqPosition (double hz)
{
    // The divisor is log 6 because 12000 / 2000 = 6. For 6500 Hz this is log 3.25 / log 6, about
    // 0.658. Nothing is clamped, so a frequency outside the range gives a position outside 0...1.
    return std::log (hz / 2000.0) / std::log (6.0);
}

double thrPosition (double db)
{
    // -14 dB gives 46 / 60, about 0.767, and 0 dB gives 1.
    return (db + 60.0) / 60.0;
}

double rangePosition (double db)
{
    // 8 dB gives 8 / 24, about 0.333.
    return db / 24.0;
}

class Vst3Host : public HostOf<Format::vst3>
{
protected:
    // The index must lie within the parameter list, because the pointer found is dereferenced
    // unchecked. The reference belongs to the instance and lasts no longer than it does.
    static juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& instance, int index)
    {
        return *instance.getParameters()[index];
    }
};

TEST_F (Vst3Host, ScanGivesTheVersionAndCategory)
{
    // These fields come from the scan's description, so no instance is created.
    EXPECT_EQ (description().descriptiveName, "Verdigo Deess Lite");
    EXPECT_EQ (description().version, "0.2.0");
    EXPECT_EQ (description().category, "Fx|Dynamics");
}

TEST_F (Vst3Host, InstanceHasAStereoMainBusEachWay)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);
    // In these bus calls true asks for the input side and false for the output side.
    EXPECT_EQ (instance->getBusCount (true), 1);
    EXPECT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
}

TEST_F (Vst3Host, SeesTheFourParametersInOrder)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);
    const auto& params = instance->getParameters();
    // A fatal check, since the loop below dereferences four entries.
    ASSERT_EQ (params.size(), 4);

    const char* names[] { "Frequency", "Threshold", "Range", "Bypass" };
    const char* labels[] { "Hz", "dB", "dB", "" };
    for (int i = 0; i < 4; ++i)
    {
        // The 100 is the longest name the caller accepts, well above the names expected here, so
        // nothing is cut short.
        EXPECT_EQ (params[i]->getName (100), names[i]);
        EXPECT_EQ (params[i]->getLabel(), labels[i]) << names[i];
    }
}

TEST_F (Vst3Host, ParameterIdsComeFromTheIdTexts)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);

    const char* ids[] { "freq", "thr", "range", "bypass" };
    for (int i = 0; i < 4; ++i)
    {
        // Only the hosted parameter type offers getParameterID, hence the cast from the general
        // one.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&parameter (*instance, i));
        ASSERT_NE (hosted, nullptr);
        // Hashed by the framework into 31 bits, its default, which some hosts need.
        const auto expected = juce::VST3ClientExtensions::convertJuceParameterId (ids[i], true);
        // The host gives the ID as text, so the expected number is turned into decimal text before
        // comparing.
        EXPECT_EQ (hosted->getParameterID(), juce::String (expected)) << ids[i];
    }
}

TEST_F (Vst3Host, ParametersStartAtTheirDefaults)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);

    // As positions these are about 0.658, 0.767, 0.333 and 0. Both the declared default and the
    // current value must match, so a fresh instance may not start anywhere else.
    const double defaults[] { freqPosition (6500.0), thrPosition (-14.0), rangePosition (8.0), 0.0 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (parameter (*instance, i).getDefaultValue(), defaults[i], 1.0e-6) << i;
        EXPECT_NEAR (parameter (*instance, i).getValue(), defaults[i], 1.0e-6) << i;
    }
    // Frequency is shown in whole hertz, while the two decibel rows show three significant digits:
    // -14.0 but 8.00.
    EXPECT_EQ (parameter (*instance, freqIndex).getCurrentValueAsText(), "6500");
    EXPECT_EQ (parameter (*instance, thrIndex).getCurrentValueAsText(), "-14.0");
    EXPECT_EQ (parameter (*instance, rangeIndex).getCurrentValueAsText(), "8.00");
}

TEST_F (Vst3Host, BypassIsTheParameterItNamesAsTheHostsBypass)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Compares addresses, so the bypass must be the very object in the list and not a second
    // parameter that behaves alike.
    EXPECT_EQ (bypass, &parameter (*instance, bypassIndex));
    // Two steps make it a switch, with Off at position 0 and On at 1.
    EXPECT_EQ (bypass->getNumSteps(), 2);
    EXPECT_EQ (bypass->getText (0.0f, 100), "Off");
    EXPECT_EQ (bypass->getText (1.0f, 100), "On");
}

// The host's text for a position, through the plug-in's own conversion.
struct TextCase
{
    int index;
    double position;
    const char* text;
};

// GoogleTest finds this by argument type and uses it to print the case in its output.
void PrintTo (const TextCase& c, std::ostream* os)
{
    *os << "parameter" << c.index << "_shows_" << c.text;
}

class Vst3HostText : public Vst3Host, public testing::WithParamInterface<TextCase>
{
};

TEST_P (Vst3HostText, ShowsThePositionAsTheValuesText)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);
    const auto& c = GetParam();
    // Asks for the text of a position without moving the parameter. The position is narrowed to
    // float first, so the plug-in's rounding has to absorb that small error.
    EXPECT_EQ (parameter (*instance, c.index).getText ((float) c.position, 100), c.text);
}

// The cases take both ends of each range and points between them. They also pin where the decimals
// change: -9.5 dB shows as -9.50 and -14 dB as -14.0, three digits either way.
INSTANTIATE_TEST_SUITE_P (
    Ranges, Vst3HostText,
    testing::Values (TextCase { freqIndex, 0.0, "2000" }, TextCase { freqIndex, freqPosition (6500.0), "6500" },
                     TextCase { freqIndex, 0.5, "4899" }, // 2000 · √6
                     TextCase { freqIndex, 1.0, "12000" }, TextCase { thrIndex, 0.0, "-60.0" },
                     TextCase { thrIndex, thrPosition (-14.0), "-14.0" },
                     TextCase { thrIndex, thrPosition (-9.5), "-9.50" }, TextCase { thrIndex, 1.0, "0.00" },
                     TextCase { rangeIndex, 0.0, "0.00" }, TextCase { rangeIndex, rangePosition (8.0), "8.00" },
                     TextCase { rangeIndex, rangePosition (12.5), "12.5" }, TextCase { rangeIndex, 1.0, "24.0" }));

// A typed text, through the plug-in's own reading, as the host's position.
struct TypedCase
{
    int index;
    const char* text;
    double position;
};

void PrintTo (const TypedCase& c, std::ostream* os)
{
    *os << "parameter" << c.index << "_reads_" << c.text;
}

class Vst3HostTyping : public Vst3Host, public testing::WithParamInterface<TypedCase>
{
};

TEST_P (Vst3HostTyping, ReadsTheTypedText)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);
    const auto& c = GetParam();
    // The position passes through float on its way back, so it is compared within a tolerance.
    EXPECT_NEAR (parameter (*instance, c.index).getValueForText (c.text), c.position, 1.0e-5) << c.text;
}

// Out-of-range texts must stop at the nearer end: 20k is above 12000 Hz and gives 1, 500 is below
// 2000 Hz and gives 0, +3 is above 0 dB and gives 1. The k suffix counts for the range row too, so
// 1k reads as 1000 and stops at 24 dB.
INSTANTIATE_TEST_SUITE_P (Texts, Vst3HostTyping,
                          testing::Values (TypedCase { freqIndex, "6.5k", freqPosition (6500.0) },
                                           TypedCase { freqIndex, "20k", 1.0 }, TypedCase { freqIndex, "500", 0.0 },
                                           TypedCase { thrIndex, "-14 dB", thrPosition (-14.0) },
                                           TypedCase { thrIndex, "+3", 1.0 }, TypedCase { rangeIndex, "1k", 1.0 }));

TEST_F (Vst3Host, LatencyFollowsANewSampleRate)
{
    const auto instance = create();
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 512);
    // 88 samples at 44100 Hz and 96 at 48000 Hz are both about 2 ms, so the latency is constant in
    // time and its sample count must be worked out afresh for a new rate.
    EXPECT_EQ (instance->getLatencySamples(), 88);
    instance->releaseResources();
    instance->prepareToPlay (48000.0, 512);
    EXPECT_EQ (instance->getLatencySamples(), 96);
    instance->releaseResources();
}

// The saved state's own bytes, as the host keeps them for the audio component.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    // Stays empty when the state is not readable XML or has no IComponent child, which the caller
    // catches by checking the size.
    juce::MemoryBlock component;
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (const auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText().trim());
    return component;
}

TEST_F (Vst3Host, StateSavedThroughTheHostRestoresASecondInstance)
{
    const auto first = create();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (44100.0, 512);

    // Positions, not plain values. Each differs from its row's default, so a restore that did
    // nothing could not pass.
    const std::pair<int, double> moves[] { { freqIndex, freqPosition (9000.0) },
                                           { thrIndex, thrPosition (-30.0) },
                                           { rangeIndex, rangePosition (12.0) },
                                           { bypassIndex, 1.0 } };
    for (const auto& [index, position] : moves)
        parameter (*first, index).setValueNotifyingHost ((float) position);

    // One block carries the moves to the audio component, as in any host.
    juce::AudioBuffer<float> silence (2, 512);
    // A new AudioBuffer's samples are not initialised, so they are cleared before use.
    silence.clear();
    juce::MidiBuffer midi;
    first->processBlock (silence, midi);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    first->releaseResources();

    // The component's part is the processor's own saved state, then the framework's block.
    const auto component = componentState (saved);
    // JUCE puts an 8-byte header before the XML in its binary form, so anything useful is longer
    // than that.
    ASSERT_GT (component.getSize(), 8u);
    // The header carries the XML's length, so the bytes that follow the XML do not disturb the
    // reading.
    const auto tree = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    ASSERT_NE (tree, nullptr);
    EXPECT_EQ (tree->getTagName(), "QWPLUGIN");
    juce::StringArray order;
    for (const auto* param : tree->getChildWithTagNameIterator ("PARAM"))
        order.add (param->getStringAttribute ("id"));
    EXPECT_EQ (order.joinIntoString (","), "freq,thr,range,bypass");
    // The saved values are in plain units such as hertz and decibels, unlike the positions set
    // above.
    const auto valueOf = [&tree] (const char* id)
    { return tree->getChildByAttribute ("id", id)->getDoubleAttribute ("value"); };
    // The frequency tolerance is wider because a float position's rounding error grows when it is
    // turned back into thousands of hertz.
    EXPECT_NEAR (valueOf ("freq"), 9000.0, 0.01);
    EXPECT_NEAR (valueOf ("thr"), -30.0, 1.0e-4);
    EXPECT_NEAR (valueOf ("range"), 12.0, 1.0e-4);
    EXPECT_EQ (valueOf ("bypass"), 1.0);
    const juce::String marker ("JUCEPrivateData");
    const auto* bytes = static_cast<const char*> (component.getData());
    // Searches raw bytes, since the block may hold zeros that would end a text search early.
    // Reaching the end means the marker was not found.
    EXPECT_NE (
        std::search (bytes, bytes + component.getSize(), marker.toRawUTF8(), marker.toRawUTF8() + marker.length()),
        bytes + component.getSize());

    const auto second = create();
    ASSERT_NE (second, nullptr);
    // The second instance gets the whole host state, not just the component's part, and is neither
    // prepared nor run before its values are read.
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    for (const auto& [index, position] : moves)
        EXPECT_NEAR (parameter (*second, index).getValue(), position, 1.0e-5) << index;
    EXPECT_EQ (parameter (*second, freqIndex).getCurrentValueAsText(), "9000");
    EXPECT_EQ (parameter (*second, thrIndex).getCurrentValueAsText(), "-30.0");
    EXPECT_EQ (parameter (*second, rangeIndex).getCurrentValueAsText(), "12.0");

    juce::MemoryBlock again;
    second->getStateInformation (again);
    // Both temporary blocks live until this whole statement ends, so the pointer stays valid while
    // the XML is read.
    const auto secondTree = juce::AudioProcessor::getXmlFromBinary (componentState (again).getData(),
                                                                    (int) componentState (again).getSize());
    ASSERT_NE (secondTree, nullptr);
    // The false means attribute order counts too, so saving a restored state must give the same
    // tree again.
    EXPECT_TRUE (secondTree->isEquivalentTo (tree.get(), false));
}
} // namespace
