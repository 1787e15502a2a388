#pragma once

#include "AudioFiles.h"
#include "Summary.h"

#include <QwShell/Engine.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace deess::render
{
// What the summary and the picture keep of one report record.
struct Record
{
    juce::int64 pos = 0;           // output sample at which it was taken
    double reduction = 0.0;        // largest reduction since the previous record, dB
    double redL = 0.0, redR = 0.0; // the reduction in force when it was taken, dB
};

// The lowest and highest sample of a signal (all channels) in each of equal columns of its length.
class Envelope
{
public:
    void reset (int columns, juce::int64 length);
    void add (const juce::AudioBuffer<float>& audio, int start, int count, juce::int64 position);

    int columns() const noexcept { return (int) low.size(); }
    // False for a column no sample fell into.
    bool filled (int column) const { return low[(size_t) column] <= high[(size_t) column]; }
    float lowest (int column) const { return low[(size_t) column]; }
    float highest (int column) const { return high[(size_t) column]; }

private:
    std::vector<float> low, high;
    juce::int64 total = 0;
};

struct RenderSettings
{
    bool fullEngine = false;   // deess::Engine directly, else the Lite wrapper
    std::vector<float> values; // the array for that engine
    juce::String listen;       // sent as the engine's listen message when not empty
    int block = 512;
    bool align = true;
    int reportEvery = 1600;
    int envelopeColumns = 0; // 0: no envelopes
    // Reading, processing and writing on three threads at once; otherwise all on the caller's,
    // in turn (for a batch that already keeps every core busy with files of its own).
    bool overlap = true;
};

struct RenderResult
{
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 length = 0; // input samples read
    int latency = 0;
    std::vector<Record> records;
    ReductionTally tally; // the summary's figures, from every block
    Envelope input, output;
    double seconds = 0.0; // wall time of the render
};

/*  What the render hands on. Reading, processing and writing run on three threads at once, so
    that the engine never waits for the disk or a pipe (or in turn on the caller's thread without
    overlap): each hook is called on one of them only. */
struct RenderHooks
{
    // Output samples in order, from the first of the file to the last; on the writing thread.
    std::function<bool (const juce::AudioBuffer<float>&, int start, int count)> output;
    // Input samples in order, as read; on the reading thread; optional.
    std::function<bool (const juce::AudioBuffer<float>&, int start, int count)> input;
    // Every report record as the engine gives it, with its output sample position; on the
    // processing thread (the caller's); optional. Without it the records leave out the spectrum.
    std::function<void (juce::int64 pos, const juce::DynamicObject& record)> report;
    // Raised by the number of input samples consumed; optional.
    std::atomic<juce::int64>* progress = nullptr;
};

// The product's engine: the Lite edition as the plug-in makes it, or the full de-esser.
std::unique_ptr<qw::Engine> makeEngine (bool fullEngine);

/*  Runs the source through a fresh engine in host blocks of the given size, as a host would,
    and hands on the output. Aligned, the look-ahead delay is taken off the front and the
    engine is flushed with silence at the end, so the output has the input's length and every
    sound stays at its sample; otherwise the output is the engine's, delay and all. A report is
    taken after the first block that reaches each multiple of reportEvery output samples, and
    one after the last block. A failing hook or read stops the render (all three threads). */
bool render (Source& source, const RenderSettings& settings, const RenderHooks& hooks, RenderResult& result,
             juce::String& error);
} // namespace deess::render
