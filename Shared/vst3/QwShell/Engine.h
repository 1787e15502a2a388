#pragma once

#include "HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <type_traits>

namespace qw
{
/*  The family's frames cut every block into sub-blocks of this many samples, the last one
    shorter: a caller that hands a long block over in pieces whose lengths are multiples of it
    leaves every sub-block where it was. */
constexpr int subBlockSamples = 128;

// The meters' figures of what one process call wrote.
struct OutputLevels
{
    float peak = 0.0f;    // the largest magnitude
    double squares = 0.0; // the sum of squares over the channels and samples
};

/*  The effect as the shell sees it. The shell never knows which effect it carries: it drives
    one Engine made by the product's factory, passes it a values array (one float per row of
    the product's settings list, in list order, valid for the call only) and the song record.

    Threads: prepare and refreshLatency run on the host's thread while audio is stopped;
    setSideChain, process and processMidi on the audio thread; idle, collectReport and
    handleMessage on the message thread while audio runs, so an engine shares state between
    those two sides through atomics only. saveState and loadState may come from any thread.

    The order of the operations below is fixed: products built against it rely on it. */
class Engine
{
public:
    virtual ~Engine() = default;

    virtual void prepare (double sampleRate, int maxBlockSize, int numOutputChannels) = 0;
    virtual void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& host) = 0;
    virtual double tailSeconds (const float* values) = 0;
    virtual int latency() const = 0;
    virtual int refreshLatency (const float* values) = 0;
    virtual void idle (const float* values) = 0;
    virtual void collectReport (juce::DynamicObject& record) = 0;
    virtual void setSideChain (const float* left, const float* right) = 0;
    virtual void handleMessage (const juce::var& message) = 0;
    virtual juce::String saveState() = 0;
    virtual void processMidi (juce::MidiBuffer& midi, int numSamples, const float* values, const HostInfo& host) = 0;
    virtual void loadState (const juce::String& text) = 0;

    // The report's own figures without what is costly to gather (an analysis such as a
    // spectrum), for callers that keep only figures; message thread, as collectReport.
    virtual void collectFigures (juce::DynamicObject& record) { collectReport (record); }

    // The last process call's output levels, from an engine that measures its output as it
    // writes it and writes only finite samples; null has the caller measure the buffer. Audio
    // thread, right after process.
    virtual const OutputLevels* outputLevels() const noexcept { return nullptr; }
};

static_assert (std::has_virtual_destructor_v<Engine>, "engines are owned through Engine pointers");
static_assert (std::is_abstract_v<Engine>);
} // namespace qw
