#pragma once

#include <support/AudioFiles.h>
#include <support/Programs.h>
#include <support/Scratch.h>
#include <support/TestVoice.h>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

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

// The product's engine run directly on a file at default settings, in host blocks of the given
// size, with its delay kept: what a host hears from the plug-in.
bool renderWithEngine (const juce::File& input, const juce::File& output, int blockSize, juce::String& log);

} // namespace qw::test
