#include "Render.h"

#include <deess-lite/Lite.h>
#include <deess/Engine.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace deess::render
{
namespace
{
constexpr int chunkTarget = 65536;
constexpr int chunkCount = 4; // in flight between reading, processing and writing

// Where a chunk of the stream is in its passage.
struct Slot
{
    int fresh = 0;            // input samples read into it
    int count = 0;            // samples processed, the padding included
    int skip = 0;             // leading samples that are the delay, not output
    juce::int64 outStart = 0; // output sample of its first sample after the skip
};

/*  The chunks passing from the reading thread to the processing one to the writing one and back,
    by number. Each queue wakes only the stage that takes from it. A stage that fails cancels the
    whole line, and every stage stops at its next take. */
struct Line
{
    struct Queue
    {
        std::deque<int> chunks;
        std::condition_variable filled;
        bool done = false; // nothing more will come
    };

    std::mutex lock;
    Queue free, toProcess, toWrite;
    bool cancelled = false;

    // The next chunk of the queue; false once cancelled, or once it is empty and done.
    bool take (Queue& queue, int& k)
    {
        std::unique_lock<std::mutex> held (lock);
        queue.filled.wait (held, [&] { return cancelled || ! queue.chunks.empty() || queue.done; });
        if (cancelled || queue.chunks.empty())
            return false;
        k = queue.chunks.front();
        queue.chunks.pop_front();
        return true;
    }

    bool give (Queue& queue, int k)
    {
        const std::lock_guard<std::mutex> held (lock);
        if (cancelled)
            return false;
        queue.chunks.push_back (k);
        queue.filled.notify_one();
        return true;
    }

    void finish (Queue& queue)
    {
        const std::lock_guard<std::mutex> held (lock);
        queue.done = true;
        queue.filled.notify_one();
    }

    void cancel()
    {
        const std::lock_guard<std::mutex> held (lock);
        cancelled = true;
        for (auto* q : { &free, &toProcess, &toWrite })
            q->filled.notify_one();
    }
};

// What the engine's figures gathered over several reads, as one read at the end would give it.
struct HeldFigures
{
    static inline const juce::Identifier reductionId { "reduction" }, detId { "det" }, inPkId { "inPk" },
        outPkId { "outPk" }, spanId { "span" }, liveId { "live" };

    double reduction = 0.0, detector = std::numeric_limits<double>::lowest(), inPeak = 0.0, outPeak = 0.0;
    juce::int64 span = 0;
    bool live = false;

    void add (const juce::DynamicObject& read)
    {
        reduction = std::max (reduction, (double) read.getProperty (reductionId));
        detector = std::max (detector, (double) read.getProperty (detId));
        inPeak = std::max (inPeak, (double) read.getProperty (inPkId));
        outPeak = std::max (outPeak, (double) read.getProperty (outPkId));
        span += (juce::int64) read.getProperty (spanId);
        live = live || (bool) read.getProperty (liveId);
    }

    void into (juce::DynamicObject& record) const
    {
        record.setProperty (reductionId, reduction);
        record.setProperty (detId, detector);
        record.setProperty (inPkId, inPeak);
        record.setProperty (outPkId, outPeak);
        record.setProperty (spanId, span);
        record.setProperty (liveId, live);
    }
};

Record keep (juce::int64 pos, const juce::DynamicObject& record)
{
    static const juce::Identifier reduction ("reduction"), redL ("redL"), redR ("redR");
    return { pos, (double) record.getProperty (reduction), (double) record.getProperty (redL),
             (double) record.getProperty (redR) };
}
} // namespace

void Envelope::reset (int columns, juce::int64 length)
{
    low.assign ((size_t) std::max (columns, 0), std::numeric_limits<float>::max());
    high.assign ((size_t) std::max (columns, 0), std::numeric_limits<float>::lowest());
    total = length;
}

void Envelope::add (const juce::AudioBuffer<float>& audio, int start, int count, juce::int64 position)
{
    if (low.empty() || total <= 0)
        return;
    const auto columns = (juce::int64) low.size();
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer (c, start);
        for (int i = 0; i < count; ++i)
        {
            const auto column = (size_t) std::min (columns - 1, (position + i) * columns / total);
            low[column] = std::min (low[column], x[i]);
            high[column] = std::max (high[column], x[i]);
        }
    }
}

std::unique_ptr<qw::Engine> makeEngine (bool fullEngine)
{
    if (fullEngine)
        return std::make_unique<deess::Engine>();
    return deess::lite::makeEngine();
}

bool render (Source& source, const RenderSettings& settings, const RenderHooks& hooks, RenderResult& result,
             juce::String& error)
{
    const auto begin = std::chrono::steady_clock::now();
    const double fs = source.sampleRate();
    const int channels = source.channels();
    const int block = std::max (settings.block, 1);

    auto engine = makeEngine (settings.fullEngine);
    engine->prepare (fs, block, channels);
    const int latency = engine->refreshLatency (settings.values.data());
    if (settings.listen.isNotEmpty())
    {
        juce::DynamicObject::Ptr message (new juce::DynamicObject());
        message->setProperty ("type", "set");
        message->setProperty ("k", "listen");
        message->setProperty ("v", settings.listen);
        engine->handleMessage (juce::var (message.get()));
    }

    result.sampleRate = fs;
    result.channels = channels;
    result.latency = latency;
    result.records.clear();
    result.tally = {};
    // Envelopes need the length ahead; a stream of unknown length gets none.
    result.input.reset (settings.envelopeColumns, source.length());
    result.output.reset (settings.envelopeColumns, source.length());

    // Aligned, the stream runs on past the input by the delay, fed with silence. Every chunk but
    // the last is whole, so blocks fall at the same samples however the input arrives.
    const juce::int64 offset = settings.align ? latency : 0;
    const int chunk = block * std::max (1, chunkTarget / block);
    std::vector<juce::AudioBuffer<float>> chunks ((size_t) (settings.overlap ? chunkCount : 1),
                                                  juce::AudioBuffer<float> (channels, chunk));
    std::array<Slot, chunkCount> slots {};
    Line line;
    for (int k = 0; k < chunkCount; ++k)
        line.free.chunks.push_back (k);

    juce::String readError, writeError;
    juce::int64 readPos = 0;

    // The reading stage for chunk k: the number of samples read, or −1 after a failure.
    const auto readChunk = [&] (int k)
    {
        const int n = source.read (chunks[(size_t) k], chunk);
        if (n < 0 || (n > 0 && hooks.input && ! hooks.input (chunks[(size_t) k], 0, n)))
        {
            readError = n < 0 ? "the input could not be read to its end" : "the input's copy could not be written";
            return -1;
        }
        result.input.add (chunks[(size_t) k], 0, n, readPos);
        readPos += n;
        slots[(size_t) k].fresh = n;
        return n;
    };

    // The writing stage for chunk k; false after a failure.
    const auto writeChunk = [&] (int k)
    {
        const auto& slot = slots[(size_t) k];
        const int count = slot.count - slot.skip;
        if (count <= 0)
            return true;
        if (! hooks.output (chunks[(size_t) k], slot.skip, count))
        {
            writeError = "the output could not be written (is the disk full?)";
            return false;
        }
        result.output.add (chunks[(size_t) k], slot.skip, count, slot.outStart);
        return true;
    };

    std::thread reader, writer;
    if (settings.overlap)
    {
        reader = std::thread (
            [&]
            {
                for (int k; line.take (line.free, k);)
                {
                    const int n = readChunk (k);
                    if (n < 0)
                    {
                        line.cancel();
                        break;
                    }
                    line.give (line.toProcess, k);
                    if (n < chunk)
                        break;
                }
                line.finish (line.toProcess);
            });

        writer = std::thread (
            [&]
            {
                for (int k; line.take (line.toWrite, k);)
                {
                    if (! writeChunk (k))
                    {
                        line.cancel();
                        break;
                    }
                    line.give (line.free, k);
                }
            });
    }

    // Without overlap the stages take turns over one chunk: a chunk is written as soon as it is
    // processed, and read again from the source when the processing asks for the next.
    bool sourceDone = false;
    const auto nextToProcess = [&] (int& k)
    {
        if (settings.overlap)
            return line.take (line.toProcess, k);
        k = 0;
        if (sourceDone)
            return false;
        const int n = readChunk (k);
        sourceDone = n < chunk;
        return n >= 0;
    };
    const auto nextFree = [&] (int& k)
    {
        if (settings.overlap)
            return line.take (line.free, k);
        k = 0;
        return true;
    };
    const auto handOn = [&] (int k) { return settings.overlap ? line.give (line.toWrite, k) : writeChunk (k); };

    const qw::HostInfo host;
    const juce::int64 every = std::max (settings.reportEvery, 1);
    juce::int64 nextReport = every, lastReport = 0, streamPos = 0, length = 0, tail = offset;

    // The figures are read after every block for the summary, and reading takes what they gather
    // (the peaks, the span, whether a block was live); that is held here until the next record,
    // which then speaks for every block since the one before.
    static const juce::Identifier redLId ("redL"), redRId ("redR");
    juce::DynamicObject figures;
    HeldFigures held;

    const auto takeReport = [&] (juce::int64 pos)
    {
        juce::DynamicObject record;
        // The spectrum is costly and only the report file keeps it.
        if (hooks.report)
            engine->collectReport (record);
        else
            engine->collectFigures (record);
        held.add (record);
        held.into (record);
        held = {};
        result.records.push_back (keep (pos, record));
        if (hooks.report)
            hooks.report (pos, record);
        lastReport = pos;
    };

    // Runs the engine over the first count samples of chunk k, block by block, and hands it on.
    const auto process = [&] (int k, int count)
    {
        auto& audio = chunks[(size_t) k];
        const auto chunkStart = streamPos;
        for (int at = 0; at < count; at += block)
        {
            const int n = std::min (block, count - at);
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), channels, at, n);
            engine->process (view, settings.values.data(), host);

            streamPos += n;
            const auto pos = streamPos - offset;
            engine->collectFigures (figures);
            held.add (figures);
            const double peak = figures.getProperty (HeldFigures::reductionId);
            result.tally.add (
                pos, std::max ((double) figures.getProperty (redLId), (double) figures.getProperty (redRId)), peak);
            if (pos >= nextReport)
            {
                takeReport (pos);
                nextReport = (pos / every + 1) * every;
            }
        }
        // The first samples of an aligned stream are the delay, not output.
        auto& slot = slots[(size_t) k];
        slot.count = count;
        slot.skip = (int) juce::jlimit<juce::int64> (0, count, offset - chunkStart);
        slot.outStart = chunkStart + slot.skip - offset;
        return handOn (k);
    };

    bool ended = false;
    {
        // Denormals are flushed as hosts do around their audio callback.
        const juce::ScopedNoDenormals noDenormals;
        for (int k; ! ended && nextToProcess (k);)
        {
            const int fresh = slots[(size_t) k].fresh;
            int count = fresh;
            if (fresh < chunk)
            {
                const int pad = (int) std::min<juce::int64> (tail, chunk - fresh);
                for (int c = 0; c < channels; ++c)
                    chunks[(size_t) k].clear (c, fresh, pad);
                count += pad;
                tail -= pad;
                ended = true;
            }
            length += fresh;
            if (! process (k, count))
                break;
            if (hooks.progress != nullptr)
                hooks.progress->fetch_add (fresh);
        }
        for (int k; ended && tail > 0 && nextFree (k);)
        {
            const int count = (int) std::min<juce::int64> (tail, chunk);
            chunks[(size_t) k].clear();
            tail -= count;
            if (! process (k, count))
                break;
        }
    }
    if (ended && length > lastReport)
        takeReport (length);
    if (settings.overlap)
    {
        line.finish (line.toWrite);
        reader.join();
        writer.join();
    }

    result.length = length;
    if (readError.isNotEmpty() || writeError.isNotEmpty())
    {
        error = readError.isNotEmpty() ? readError : writeError;
        return false;
    }

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    result.seconds = elapsed.count();
    return true;
}
} // namespace deess::render
