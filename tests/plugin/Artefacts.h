#pragma once

#include <support/AudioFiles.h>
#include <support/Programs.h>
#include <support/Scratch.h>
#include <support/TestVoice.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace qw::test
{
// The built deliverables and the tools that look at them, as the build names them.
juce::File vst3Bundle();
juce::File vst3Module(); // the library inside the bundle
juce::File lv2Bundle();
juce::String lv2Uri();
juce::File renderTool();
juce::File lv2InfoTool();
juce::File turtleReader();
juce::File ardourVst3Scanner();
juce::File ffmpegTool();
juce::File jalvTool();
juce::File audacityProgram();
juce::File standaloneProgram();

// The product's engine run directly on a file, in host blocks of the given size, with its delay
// kept: what a host hears from the plug-in. Settings are the renderer's options ("--thr", "-24").
bool renderWithEngine (const juce::File& input, const juce::File& output, int blockSize, juce::String& log,
                       const juce::StringArray& settings = {});

// The same for audio in memory: the engine's output, or an empty buffer with the log on failure.
juce::AudioBuffer<float> renderedByEngine (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                           const juce::StringArray& settings, juce::String& log);

// A host's output file against the engine on the input, at the settings given (the renderer's
// options) and at the defaults: the largest difference from each, or why there is no comparison.
struct OutputAgainstEngine
{
    juce::String failure;
    float atSettings = 1.0f, atDefaults = 0.0f;
};
OutputAgainstEngine compareWithEngine (const juce::File& output, const juce::AudioBuffer<float>& input,
                                       double sampleRate, const juce::StringArray& settings);

// A saved state in the plug-in's byte format (magic, length, XML, zero) as Base64 text: what the
// LV2 state extension and the standalone's "filterState" carry.
juce::String savedStateText (const juce::String& xml);

// The XML inside such a text; nullptr when it holds none.
std::unique_ptr<juce::XmlElement> savedStateXml (const juce::String& text);

} // namespace qw::test
