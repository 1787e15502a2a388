/*
 * Gives the renderer's tests their two ways to a result: running the built program as its own
 * process, and running an engine in this process for samples to compare with. Whatever launches
 * the program gets its path from DEESS_RENDER_PROGRAM, at the head of an argument list or in a
 * shell variable. runDirect builds and prepares a new engine on each call, so a run does not
 * depend on the one before it.
 */
#include "Files.h"

#include <deess-lite/Lite.h>
#include <deess/Engine.h>

#include <gtest/gtest.h>

namespace deess::render::test
{
namespace
{
juce::StringArray withProgram (const juce::StringArray& args)
{
    juce::StringArray command { DEESS_RENDER_PROGRAM };
    command.addArray (args);
    return command;
}
} // namespace

Run runProgram (const juce::StringArray& args, const juce::File& input)
{
    return qw::test::runProgram (withProgram (args), 120000, input);
}

Run runShell (const juce::String& command)
{
    return qw::test::runProgram ({ "/bin/sh", "-c", "DEESS_RENDER='" DEESS_RENDER_PROGRAM "'; " + command });
}

void forgetFlacLength (juce::MemoryBlock& bytes)
{
    auto* p = static_cast<unsigned char*> (bytes.getData());
    // The upper half of byte 21 holds the low bits of the sample depth, which the mask keeps; a
    // plain zero would change the depth the file declares.
    p[21] &= 0xf0;
    p[22] = p[23] = p[24] = p[25] = 0;
}

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

int startProgram (const juce::StringArray& args)
{
    return qw::test::startProgram (withProgram (args));
}

juce::AudioBuffer<float> runDirect (const juce::AudioBuffer<float>& input, double rate, const Direct& how)
{
    std::unique_ptr<qw::Engine> engine;
    if (how.fullEngine)
        engine = std::make_unique<deess::Engine>();
    else
        engine = deess::lite::makeEngine();

    const int channels = input.getNumChannels(), length = input.getNumSamples();
    engine->prepare (rate, how.block, channels);
    engine->refreshLatency (how.values.data());
    if (how.listen.isNotEmpty())
        engine->handleMessage (juce::JSON::parse ("{\"type\":\"set\",\"k\":\"listen\",\"v\":\"" + how.listen + "\"}"));

    const juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> out (channels, length);
    const qw::HostInfo host;
    for (int at = 0; at < length; at += how.block)
    {
        // The last block takes what is left: 1000 samples in blocks of 512 run as 512 and 488.
        const int n = std::min (how.block, length - at);
        juce::AudioBuffer<float> block (channels, n);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, at, n);
        engine->process (block, how.values.data(), host);
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, at, block, c, 0, n);
    }
    return out;
}

std::vector<float> liteDefaults()
{
    return { 6500.0f, -14.0f, 8.0f, 0.0f };
}

std::vector<float> fullForLite()
{
    return { 6500.0f, 1.2f, -14.0f, 8.0f, 60.0f, 100.0f, 0.0f, 2.0f, 100.0f, 1.0f, 0.0f, 0.0f };
}
} // namespace deess::render::test
