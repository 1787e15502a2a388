#pragma once

#include <support/Programs.h>

#include <juce_core/juce_core.h>

namespace qw::test
{
// Ardour's settings in a private HOME for a user who has already chosen the silent engine ("None
// (Dummy)" at 48 kHz, 1024 samples a cycle): no first-run wizard, no engine dialog. False when
// they cannot be written.
bool prepareArdourHome (const juce::File& home);

// A Lua script run by Ardour's command-line interpreter in that HOME, with only the built LV2
// bundle on the plug-in path, the session folder and the plug-in's URI in QW_SESSION_FOLDER and
// QW_PLUGIN_URI.
ProgramResult runArdourLua (const juce::File& home, const juce::String& script, const juce::File& sessionFolder);
} // namespace qw::test
