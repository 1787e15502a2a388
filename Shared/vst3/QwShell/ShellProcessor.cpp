#include "ShellProcessor.h"

#include "HostParameters.h"
#include "SavedState.h"
#include "ShellEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace qw
{
namespace
{
#if defined(__SSE2__)
/*  Denormals flushed for the block, as juce::ScopedNoDenormals does, and the status register put
    back as it was found; most hosts have flushed already, and then the register, whose writes
    are slow, is left alone. */
class FlushDenormals
{
public:
    FlushDenormals() noexcept : saved (_mm_getcsr())
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved | flags);
    }

    ~FlushDenormals()
    {
        if ((saved & flags) != flags)
            _mm_setcsr (saved);
    }

    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
    static constexpr unsigned int flags = 0x8040; // flush to zero, denormals are zero
    const unsigned int saved;
};
#else
using FlushDenormals = juce::ScopedNoDenormals;
#endif
} // namespace

ShellProcessor::BusesProperties ShellProcessor::busesFor (const PluginDefinition& product)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    BusesProperties buses;

    if (product.midiEffectOnly)
        return buses;
    if (product.isInstrument)
        return buses.withOutput ("Output", stereo, true);

    buses = buses.withInput ("Input", stereo, true).withOutput ("Output", stereo, true);
    if (product.hasSideChain)
        buses = buses.withInput ("Sidechain", stereo, false);
    return buses;
}

ShellProcessor::ShellProcessor (PluginDefinition product)
    : AudioProcessor (busesFor (product))
    , definition (std::move (product))
    , parameters (*this, nullptr, "QWPLUGIN", createParameterLayout (definition.settings))
{
    const auto& settings = definition.settings;

    // The framework files new parameter entries by id; saved states list them in the settings' order.
    juce::ValueTree ordered (parameters.state.getType());
    for (const auto& row : settings)
        ordered.appendChild (juce::ValueTree ("PARAM", { { "id", row.id }, { "value", row.def } }), nullptr);
    parameters.replaceState (ordered);

    for (const auto& row : settings)
        hostParameters.push_back (parameters.getParameter (row.id));
    values.assign (settings.size(), 0.0f);
    for (size_t i = 0; i < hostParameters.size(); ++i)
        if (auto* parameter = hostParameters[i])
            watched.push_back ({ parameter, dynamic_cast<juce::AudioParameterFloat*> (parameter), 0, i });

    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (definition.bypassId));
    for (size_t i = 0; i < settings.size(); ++i)
    {
        if (settings[i].id == definition.bypassId)
        {
            bypassIndex = static_cast<int> (i);
            break;
        }
    }

    if (definition.makeEngine)
        engine = definition.makeEngine();
    if (engine == nullptr)
        std::abort(); // a product without an engine is a build mistake, not a run-time condition

    // A block that comes before any prepare still finds work buffers: one sub-block's, for pieces.
    side.setSize (2, capacity);
    bypass.prepare (rate, capacity, 0, false);

    startTimer (50);
}

ShellProcessor::~ShellProcessor()
{
    stopTimer();
}

const juce::String ShellProcessor::getName() const
{
    return definition.name;
}

void ShellProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // At least one sub-block, so that a longer block can always go in whole sub-blocks.
    capacity = juce::jmax (subBlockSamples, maximumExpectedSamplesPerBlock);
    pieceLength = capacity / subBlockSamples * subBlockSamples;
    rate = sampleRate;

    copyValues();
    engine->prepare (sampleRate, capacity, definition.midiEffectOnly ? 0 : getTotalNumOutputChannels());

    const auto latency = engine->refreshLatency (values.data());
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    side.setSize (2, capacity);
    bypass.prepare (sampleRate, capacity, engine->latency(),
                    bypassIndex >= 0 && Setting::isOn (values[(size_t) bypassIndex]));

    prepared = true;
}

void ShellProcessor::releaseResources() {}

bool ShellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    if (definition.midiEffectOnly)
        return input.size() == 0 && output.size() == 0;

    const bool outputFits = output == mono || output == stereo;
    if (definition.isInstrument)
        return outputFits && input.size() == 0;

    if (! outputFits || ! (input == output || (input == mono && output == stereo)))
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto sideChain = layouts.getChannelSet (true, 1);
        return sideChain.isDisabled() || sideChain == mono || sideChain == stereo;
    }
    return true;
}

void ShellProcessor::copyValues() noexcept
{
    float* to = values.data();
    for (auto& w : watched)
    {
        // A float parameter's normalised value is convertTo0to1 of its plain value, read once here.
        const float from = w.plain != nullptr ? w.plain->get() : w.parameter->getValue();
        std::uint32_t bits;
        std::memcpy (&bits, &from, sizeof bits);
        const auto seen = (std::uint64_t { 1 } << 32) | bits;
        if (seen == w.seen)
            continue;
        to[w.index] = w.parameter->convertFrom0to1 (w.plain != nullptr ? w.parameter->convertTo0to1 (from) : from);
        w.seen = seen;
    }
}

void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const FlushDenormals noDenormals;
    if (! runMidi (buffer, midi))
        return;

    const auto n = buffer.getNumSamples();
    const auto main = juce::jmin (buffer.getNumChannels(), juce::jmin (getMainBusNumOutputChannels(), 2));
    if (n == 0 || main <= 0)
        return;

    const auto totalOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (auto channel = juce::jmax (main, getTotalNumInputChannels()); channel < totalOutputs; ++channel)
        buffer.clear (channel, 0, n);

    copyValues();
    auto info = song.read (getPlayHead());

    // The dry copy is read only while the shell's own cross-fade is away from the engine's output
    // or heading away from it; otherwise only the ring keeps up, and the output is measured as
    // it is (by the engine, where it measures what it writes). Where the frame bypasses, the
    // target stays 0: once the ramp has come to rest the ring is never read again until the next
    // prepare clears it, so it need not keep up.
    const bool shellBypasses =
        bypassIndex >= 0 && Setting::isOn (values[(size_t) bypassIndex]) && ! definition.frameHandlesBypass;
    const auto target = shellBypasses ? 1.0f : 0.0f;
    const bool crossFading = bypass.fades (target);
    const Fade fade { target, crossFading, crossFading || ! definition.frameHandlesBypass };

    const auto length = n <= capacity ? n : pieceLength;
    OutputLevels levels;
    for (int offset = 0; offset < n; offset += length)
    {
        const auto m = juce::jmin (length, n - offset);
        OutputMeters::add (levels, runPiece (buffer, main, offset, m, info, fade));
        if (offset + m < n)
            SongReader::advance (info, m, rate);
    }
    meters.publish (levels, main, n);
}

bool ShellProcessor::runMidi (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    const auto n = buffer.getNumSamples();

    if (definition.midiEffectOnly)
    {
        buffer.clear();
        handMidi (midi, n);
        for (const auto event : midi)
            if (event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] > 0)
                meters.flash();
        return false;
    }

    // Each flag makes its own call.
    if (definition.wantsMidi)
        handMidi (midi, n);
    if (definition.isInstrument)
    {
        buffer.clear();
        handMidi (midi, n);
    }
    return true;
}

void ShellProcessor::handMidi (juce::MidiBuffer& midi, int n) noexcept
{
    copyValues();
    const auto info = song.read (getPlayHead());
    engine->processMidi (midi, n, values.data(), info);
}

OutputLevels ShellProcessor::runPiece (juce::AudioBuffer<float>& buffer, int channels, int offset, int n,
                                       const HostInfo& info, const Fade& fade) noexcept
{
    // The side chain is copied before a mono input is spread, which may write where it comes in.
    const auto [sideLeft, sideRight] = sideChain (buffer, offset, n);
    if (getMainBusNumInputChannels() == 1 && channels == 2)
        buffer.copyFrom (1, offset, buffer, 0, offset, n);

    float* out[2] {};
    for (int c = 0; c < channels; ++c)
        out[c] = buffer.getWritePointer (c, offset);

    if (fade.keepRing)
        bypass.delay (out, channels, n, fade.crossFading);

    engine->setSideChain (sideLeft, sideRight);
    if (buffer.getNumChannels() == channels && n == buffer.getNumSamples())
    {
        engine->process (buffer, values.data(), info);
    }
    else
    {
        juce::AudioBuffer<float> view (out, channels, n);
        engine->process (view, values.data(), info);
    }

    if (fade.crossFading)
        return bypass.crossFade (out, channels, n, fade.target);
    // At rest on the engine's output the cross-fade would give each sample itself: only measured.
    if (const auto* levels = engine->outputLevels())
        return *levels;
    return OutputMeters::clean (out, channels, n);
}

std::pair<const float*, const float*> ShellProcessor::sideChain (const juce::AudioBuffer<float>& buffer, int offset,
                                                                 int n) noexcept
{
    if (! definition.hasSideChain)
        return {};
    const auto* sideBus = getBus (true, 1);
    if (sideBus == nullptr || ! sideBus->isEnabled() || sideBus->getNumberOfChannels() <= 0)
        return {};
    const auto first = sideBus->getChannelIndexInProcessBlockBuffer (0);
    const auto second = sideBus->getNumberOfChannels() > 1 ? first + 1 : first;
    if (second >= buffer.getNumChannels())
        return {};

    side.copyFrom (0, 0, buffer, first, offset, n);
    side.copyFrom (1, 0, buffer, second, offset, n);
    return { side.getReadPointer (0), side.getReadPointer (1) };
}

double ShellProcessor::getTailLengthSeconds() const
{
    return engine->tailSeconds (getCurrentValues().data());
}

bool ShellProcessor::acceptsMidi() const
{
    return definition.wantsMidi || definition.isInstrument || definition.midiEffectOnly;
}

bool ShellProcessor::producesMidi() const
{
    return definition.midiEffectOnly;
}

bool ShellProcessor::isMidiEffect() const
{
    return definition.midiEffectOnly;
}

juce::AudioProcessorParameter* ShellProcessor::getBypassParameter() const
{
    return bypassParameter;
}

juce::AudioProcessorEditor* ShellProcessor::createEditor()
{
    return new ShellEditor (*this);
}

bool ShellProcessor::hasEditor() const
{
    return true;
}

int ShellProcessor::getNumPrograms()
{
    return 1;
}

int ShellProcessor::getCurrentProgram()
{
    return 0;
}

void ShellProcessor::setCurrentProgram (int) {}

// Hosts list the one program by name, and VST3 validators reject a program without one.
const juce::String ShellProcessor::getProgramName (int index)
{
    return index == 0 ? juce::String ("Default") : juce::String();
}

void ShellProcessor::changeProgramName (int, const juce::String&) {}

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // The framework writes a value back into its tree only when the parameter has moved since, so a
    // loaded value that the parameter had to clamp, or one the loaded state lacked, would be saved
    // wrong or not at all: every parameter's own value is written here.
    static const juce::Identifier idKey ("id"), valueKey ("value");
    for (const auto& row : definition.settings)
        if (const auto* parameter = parameters.getParameter (row.id))
            if (auto child = state.getChildWithProperty (idKey, row.id); child.isValid())
                child.setProperty (valueKey, parameter->convertFrom0to1 (parameter->getValue()), nullptr);
    orderParameterEntries (state, definition.settings);

    state.setProperty ("ui", getUiText(), nullptr);

    // A loaded state may have brought its own zoom into the tree; only a real one is written.
    if (const auto scale = windowScale.load(); scale > 0.0)
        state.setProperty ("winScale", scale, nullptr);
    else
        state.removeProperty ("winScale", nullptr);

    state.setProperty ("eng", engine->saveState(), nullptr);

    if (const auto xml = state.createXml())
        writeStateBytes (*xml, destData);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateBytes (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    repairLoadedState (tree, parameters);
    setUiText (tree.getProperty ("ui").toString());
    if (tree.hasProperty ("winScale"))
        if (const auto scale = static_cast<double> (tree.getProperty ("winScale")); std::isfinite (scale))
            windowScale.store (scale);
    engine->loadState (tree.getProperty ("eng").toString());
    parameters.replaceState (tree);
    ++stateLoads;
}

void ShellProcessor::timerCallback()
{
    if (! prepared)
        return;

    const auto current = getCurrentValues();
    engine->idle (current.data());

    if (const auto latency = engine->latency(); latency != getLatencySamples())
        setLatencySamples (latency);
}

std::vector<float> ShellProcessor::getCurrentValues() const
{
    std::vector<float> copy (hostParameters.size(), 0.0f);
    for (size_t i = 0; i < hostParameters.size(); ++i)
        if (const auto* p = hostParameters[i])
            copy[i] = p->convertFrom0to1 (p->getValue());
    return copy;
}

juce::String ShellProcessor::getUiText() const
{
    const juce::ScopedLock lock (uiLock);
    return uiText;
}

void ShellProcessor::setUiText (const juce::String& text)
{
    auto cut = text.substring (0, maxUiTextLength);
    const juce::ScopedLock lock (uiLock);
    uiText.swapWith (cut);
}
} // namespace qw
