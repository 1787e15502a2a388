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
bool isBeatUnit (int denominator) noexcept
{
    switch (denominator)
    {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            return true;
        default:
            return false;
    }
}

float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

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
    const auto largestBlock = juce::jmax (0, maximumExpectedSamplesPerBlock);

    copyValues();
    engine->prepare (sampleRate, largestBlock, definition.midiEffectOnly ? 0 : getTotalNumOutputChannels());

    const auto latency = engine->refreshLatency (values.data());
    if (latency != getLatencySamples())
        setLatencySamples (latency);

    dry.setSize (2, largestBlock);
    side.setSize (2, largestBlock);

    bypassRamp = bypassIndex >= 0 && Setting::isOn (values[(size_t) bypassIndex]) ? 1.0f : 0.0f;
    rampStep = static_cast<float> (1.0 / (0.02 * sampleRate));

    ring.setSize (2, juce::jmax (0, engine->latency()) + 1);
    ring.clear();
    ringPosition = 0;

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

HostInfo ShellProcessor::readSong() noexcept
{
    HostInfo song;

    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            if (const auto tempo = position->getBpm(); tempo.hasValue() && *tempo > 1.0 && std::isfinite (*tempo))
            {
                song.bpm = *tempo;
                song.hasBpm = true;
            }

            song.playing = position->getIsPlaying();

            if (const auto quarters = position->getPpqPosition(); quarters.hasValue() && std::isfinite (*quarters))
            {
                song.ppq = *quarters;
                song.hasPosition = true;
            }

            if (const auto metre = position->getTimeSignature();
                metre.hasValue() && metre->numerator >= 1 && metre->numerator <= 64 && isBeatUnit (metre->denominator))
            {
                song.timeSigNumerator = metre->numerator;
                song.timeSigDenominator = metre->denominator;
            }
        }
    }

    // Whole values for the message thread, in no order among them: relaxed stores are plain
    // writes, where the default order would lock the bus for each.
    bpm.store (static_cast<float> (song.bpm), std::memory_order_relaxed);
    playing.store (song.playing, std::memory_order_relaxed);
    ppq.store (song.ppq, std::memory_order_relaxed);
    hasPosition.store (song.hasPosition, std::memory_order_relaxed);
    return song;
}

void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const FlushDenormals noDenormals;
    const auto n = buffer.getNumSamples();

    if (definition.midiEffectOnly)
    {
        buffer.clear();
        copyValues();
        const auto song = readSong();
        engine->processMidi (midi, n, values.data(), song);
        for (const auto event : midi)
            if (event.numBytes >= 3 && (event.data[0] & 0xf0) == 0x90 && event.data[2] > 0)
                peak.store (1.0f);
        return;
    }

    if (definition.wantsMidi)
    {
        copyValues();
        const auto song = readSong();
        engine->processMidi (midi, n, values.data(), song);
    }

    if (definition.isInstrument)
    {
        buffer.clear();
        copyValues();
        const auto song = readSong();
        engine->processMidi (midi, n, values.data(), song);
    }

    const auto main = juce::jmin (buffer.getNumChannels(), juce::jmin (getMainBusNumOutputChannels(), 2));
    const auto inCount = getMainBusNumInputChannels();
    if (n == 0 || main <= 0)
        return;

    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    if (definition.hasSideChain)
    {
        const auto* sideBus = getBus (true, 1);
        if (sideBus != nullptr && sideBus->isEnabled() && sideBus->getNumberOfChannels() > 0)
        {
            const auto first = sideBus->getChannelIndexInProcessBlockBuffer (0);
            const auto second = sideBus->getNumberOfChannels() > 1 ? first + 1 : first;
            if (second < buffer.getNumChannels())
            {
                if (n > side.getNumSamples() || side.getNumChannels() < 2)
                    side.setSize (2, n);
                side.copyFrom (0, 0, buffer, first, 0, n);
                side.copyFrom (1, 0, buffer, second, 0, n);
                sideLeft = side.getReadPointer (0);
                sideRight = side.getReadPointer (1);
            }
        }
    }

    if (inCount == 1 && main == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    const auto totalOutputs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (auto channel = juce::jmax (main, getTotalNumInputChannels()); channel < totalOutputs; ++channel)
        buffer.clear (channel, 0, n);

    copyValues();
    const auto song = readSong();

    if (n > dry.getNumSamples() || dry.getNumChannels() < 2)
        dry.setSize (2, n);

    // The dry copy is read only while the shell's own cross-fade is away from the engine's output
    // or heading away from it; otherwise only the ring keeps up, and the output is measured as
    // it is (by the engine, where it measures what it writes).
    const bool shellBypasses =
        bypassIndex >= 0 && Setting::isOn (values[(size_t) bypassIndex]) && ! definition.frameHandlesBypass;
    const auto target = shellBypasses ? 1.0f : 0.0f;
    const bool crossFading = bypassRamp != 0.0f || target != 0.0f;
    // Where the frame bypasses, the target stays 0: once the ramp has come to rest the ring is
    // never read again until the next prepare clears it, so it need not keep up.
    if (crossFading || ! definition.frameHandlesBypass)
        delayDry (buffer, main, n, crossFading);

    engine->setSideChain (sideLeft, sideRight);
    if (buffer.getNumChannels() == main)
    {
        engine->process (buffer, values.data(), song);
    }
    else
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), main, n);
        engine->process (view, values.data(), song);
    }

    if (crossFading)
        crossFadeAndMeasure (buffer, main, n, target);
    else if (const auto* levels = engine->outputLevels())
        publishMeters (levels->peak, levels->squares, main, n);
    else
        measure (buffer, main, n);
}

void ShellProcessor::delayDry (juce::AudioBuffer<float>& buffer, int channels, int n, bool keepCopy) noexcept
{
    // The ring holds latency + 1 samples; the delay runs over its first D of them.
    const auto d = ring.getNumSamples() - 1;

    for (int c = 0; c < channels; ++c)
    {
        const auto* input = buffer.getReadPointer (c);
        auto* out = dry.getWritePointer (c);

        if (d > 0)
        {
            // In runs up to the ring's end. Without a copy to keep, only the inputs that are
            // still in the ring after the block need to go in.
            auto* slots = ring.getWritePointer (c);
            const int first = keepCopy ? 0 : juce::jmax (0, n - d);
            auto pos = (int) (((long long) ringPosition + first) % d);
            for (int i = first; i < n;)
            {
                const int run = juce::jmin (n - i, d - pos);
                if (keepCopy)
                    for (int k = 0; k < run; ++k)
                        out[i + k] = slots[pos + k];
                for (int k = 0; k < run; ++k)
                    slots[pos + k] = finiteOrZero (input[i + k]);
                i += run;
                pos = pos + run == d ? 0 : pos + run;
            }
        }
        else if (keepCopy)
        {
            for (int i = 0; i < n; ++i)
                out[i] = finiteOrZero (input[i]);
        }
    }

    // With no delay there is nothing to wrap around.
    ringPosition = d > 0 ? (ringPosition + n) % d : 0;
}

void ShellProcessor::measure (juce::AudioBuffer<float>& buffer, int channels, int n) noexcept
{
    // With the cross-fade at rest on the engine's output, out = dry · 0 + y · 1 is y itself. Four
    // samples at a time, the sum of squares in partial sums.
    using Floats = float __attribute__ ((vector_size (16)));
    using Doubles = double __attribute__ ((vector_size (16)));
    using Bits = decltype (Floats {} < Floats { 1.0f });
    Floats top {};
    Doubles sums[2] {};
    float largest = 0.0f;
    double sum = 0.0;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            Floats y;
            std::memcpy (&y, out + i, sizeof y);
            const auto bits = (Bits) y;
            // Finite when the exponent is not all ones; the others become 0.
            y = (bits & 0x7f800000) != 0x7f800000 ? y : Floats {};
            std::memcpy (out + i, &y, sizeof y);
            const Floats size = (Floats) ((Bits) y & 0x7fffffff);
            top = top < size ? size : top;
            const Doubles low = __builtin_convertvector(__builtin_shufflevector (y, y, 0, 1), Doubles);
            const Doubles high = __builtin_convertvector(__builtin_shufflevector (y, y, 2, 3), Doubles);
            sums[0] += low * low;
            sums[1] += high * high;
        }
        for (; i < n; ++i)
        {
            const auto y = finiteOrZero (out[i]);
            out[i] = y;
            largest = juce::jmax (largest, std::abs (y));
            sum += static_cast<double> (y) * y;
        }
    }
    for (int k = 0; k < 4; ++k)
        largest = juce::jmax (largest, top[k]);
    sum += (sums[0][0] + sums[0][1]) + (sums[1][0] + sums[1][1]);
    publishMeters (largest, sum, channels, n);
}

void ShellProcessor::crossFadeAndMeasure (juce::AudioBuffer<float>& buffer, int channels, int n, float target) noexcept
{
    auto* const* out = buffer.getArrayOfWritePointers();
    float largest = 0.0f;
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        if (bypassRamp < target)
            bypassRamp = juce::jmin (target, bypassRamp + rampStep);
        else if (bypassRamp > target)
            bypassRamp = juce::jmax (target, bypassRamp - rampStep);
        bypassRamp = juce::jlimit (0.0f, 1.0f, bypassRamp);

        for (int c = 0; c < channels; ++c)
        {
            const auto y = finiteOrZero (out[c][i]);
            const auto mixed = dry.getSample (c, i) * bypassRamp + y * (1.0f - bypassRamp);
            out[c][i] = mixed;
            largest = juce::jmax (largest, std::abs (mixed));
            sum += static_cast<double> (mixed) * mixed;
        }
    }

    publishMeters (largest, sum, channels, n);
}

void ShellProcessor::publishMeters (float largest, double sum, int channels, int n) noexcept
{
    // Plain reads and writes of whole values: only the audio thread writes, the page takes the
    // peak by exchange.
    if (largest > peak.load (std::memory_order_relaxed))
        peak.exchange (largest);
    rms.store (static_cast<float> (std::sqrt (sum / (static_cast<double> (n) * channels))), std::memory_order_relaxed);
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
