/*
 * Gives tests an Engine whose behaviour they set and whose calls they can inspect. A test sets
 * fields such as outputGain, tail or savedText, lets the code under test call the overrides, then
 * reads the counts, arguments and values they left behind. Each override that takes values copies
 * valueCount floats from the pointer, so the caller's array must be at least that long. Only
 * reportedLatency is atomic; the other fields must not be read while another thread is still
 * calling in.
 */
#pragma once

#include <QwShell/Engine.h>

#include <array>
#include <atomic>
#include <vector>

namespace qw::test
{
/*  An engine that keeps what it was given and does something simple and visible with the audio:
    it multiplies every sample by outputGain, and with poison set it writes a NaN at sample 0. */
class RecordingEngine : public Engine
{
public:
    RecordingEngine (int valueCountToKeep, int initialLatency)
        : reportedLatency (initialLatency)
        , valueCount (static_cast<size_t> (valueCountToKeep))
    {
    }

    void prepare (double sampleRate, int maxBlockSize, int numOutputChannels) override
    {
        ++prepareCalls;
        preparedRate = sampleRate;
        preparedBlock = maxBlockSize;
        preparedOutputs = numOutputChannels;
    }

    void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& info) override
    {
        // Tested before the count goes up, so the first call lands at index 0. From the 65th call
        // on, calls are still counted but their lengths are not stored.
        if ((size_t) processCalls < processSizes.size())
            processSizes[(size_t) processCalls] = buffer.getNumSamples();
        ++processCalls;
        keep (values, processValues);
        host = info;
        processChannels = buffer.getNumChannels();
        processSamples = buffer.getNumSamples();
        buffer.applyGain (outputGain);
        // Needs a buffer with at least one channel and one sample; only channel 0 gets the NaN.
        if (poison)
            buffer.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    }

    double tailSeconds (const float* values) override
    {
        keep (values, tailValues);
        return tail;
    }

    int latency() const override { return reportedLatency.load(); }

    // A test plays a latency change by storing a new number in reportedLatency before this is
    // called; the values are recorded but do not affect the answer.
    int refreshLatency (const float* values) override
    {
        keep (values, refreshValues);
        return reportedLatency.load();
    }

    void idle (const float* values) override
    {
        ++idleCalls;
        keep (values, idleValues);
    }

    void collectReport (juce::DynamicObject& record) override
    {
        ++reportCalls;
        // Leaves a mark by which a test can tell that the record passed through the engine.
        record.setProperty ("fake", true);
    }

    void setSideChain (const float* left, const float* right) override
    {
        // Keeps the pointers, not the samples, so they are good for comparing but may outlive the
        // caller's buffer.
        sideLeft = left;
        sideRight = right;
    }

    void handleMessage (const juce::var& message) override { lastMessage = message; }

    // Saving and loading use separate texts, so a loaded state does not change what is saved next.
    juce::String saveState() override { return savedText; }

    void processMidi (juce::MidiBuffer& midi, int numSamples, const float* values, const HostInfo&) override
    {
        // The events are only counted, and the buffer goes back unchanged.
        ++midiCalls;
        midiEvents = midi.getNumEvents();
        midiSamples = numSamples;
        keep (values, midiValues);
    }

    void loadState (const juce::String& text) override
    {
        ++loadCalls;
        loadedText = text;
    }

    // What it does.
    float outputGain = 1.0f;
    bool poison = false;
    double tail = 0.0;
    juce::String savedText;
    std::atomic<int> reportedLatency;

    // What it got.
    int prepareCalls = 0, processCalls = 0, idleCalls = 0, midiCalls = 0, loadCalls = 0, reportCalls = 0;
    double preparedRate = 0.0;
    // Starting at -1 tells "never prepared" from a prepare with 0 output channels.
    int preparedBlock = 0, preparedOutputs = -1;
    std::vector<float> processValues, tailValues, refreshValues, idleValues, midiValues;
    HostInfo host;
    int processChannels = 0, processSamples = 0;
    std::array<int, 64> processSizes {}; // the lengths of the first calls, in order
    int midiEvents = 0, midiSamples = 0;
    const float* sideLeft = nullptr;
    const float* sideRight = nullptr;
    juce::var lastMessage;
    juce::String loadedText;

private:
    // Reuses the vector's storage, so that a steady stream of blocks allocates nothing here.
    void keep (const float* values, std::vector<float>& into) const { into.assign (values, values + valueCount); }

    size_t valueCount;
};
} // namespace qw::test
