#include "Render.h"

#include <deess-lite/Lite.h>
#include <deess/Engine.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace deess::render
{
namespace
{
constexpr int chunkTarget = 16384;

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
    const juce::int64 length = source.length();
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
    result.length = length;
    result.latency = latency;
    result.records.clear();
    result.input.reset (settings.envelopeColumns, length);
    result.output.reset (settings.envelopeColumns, length);

    // Aligned, the stream runs on past the input by the delay, fed with silence.
    const juce::int64 offset = settings.align ? latency : 0;
    const juce::int64 streamLength = length + offset;
    const int chunk = block * std::max (1, chunkTarget / block);

    juce::AudioBuffer<float> in (channels, chunk), out (channels, chunk), work (channels, block);
    const qw::HostInfo host;
    const juce::int64 every = std::max (settings.reportEvery, 1);
    juce::int64 nextReport = every, lastReport = 0, streamPos = 0, readPos = 0;

    const auto takeReport = [&] (juce::int64 pos)
    {
        juce::DynamicObject record;
        engine->collectReport (record);
        result.records.push_back (keep (pos, record));
        if (hooks.report)
            hooks.report (pos, record);
        lastReport = pos;
    };

    // Denormals are flushed as hosts do around their audio callback.
    const juce::ScopedNoDenormals noDenormals;

    while (streamPos < streamLength)
    {
        const auto chunkStart = streamPos;
        const int chunkLength = (int) std::min<juce::int64> (chunk, streamLength - streamPos);
        const int fresh = (int) juce::jlimit<juce::int64> (0, chunkLength, length - readPos);

        if (fresh > 0)
        {
            if (! source.read (in, fresh))
            {
                error = "the input could not be read to its end";
                return false;
            }
            if (hooks.input && ! hooks.input (in, 0, fresh))
            {
                error = "the input's copy could not be written";
                return false;
            }
            result.input.add (in, 0, fresh, readPos);
            readPos += fresh;
        }
        for (int c = 0; c < channels; ++c)
            in.clear (c, fresh, chunkLength - fresh);

        for (int at = 0; at < chunkLength; at += block)
        {
            const int n = std::min (block, chunkLength - at);
            work.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                work.copyFrom (c, 0, in, c, at, n);
            engine->process (work, settings.values.data(), host);
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, at, work, c, 0, n);

            streamPos += n;
            const auto pos = streamPos - offset;
            if (pos >= nextReport)
            {
                takeReport (pos);
                nextReport = (pos / every + 1) * every;
            }
        }

        // The first samples of an aligned stream are the delay, not output.
        const int skip = (int) juce::jlimit<juce::int64> (0, chunkLength, offset - chunkStart);
        if (chunkLength > skip)
        {
            if (! hooks.output (out, skip, chunkLength - skip))
            {
                error = "the output could not be written (is the disk full?)";
                return false;
            }
            result.output.add (out, skip, chunkLength - skip, chunkStart + skip - offset);
        }

        if (hooks.progress != nullptr)
            hooks.progress->fetch_add (fresh);
    }

    if (length > lastReport)
        takeReport (length);

    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    result.seconds = elapsed.count();
    return true;
}
} // namespace deess::render
