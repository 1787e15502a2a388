#pragma once

#include "Artefacts.h"

#include <support/Programs.h>

#include <juce_core/juce_core.h>

namespace qw::test
{
// Ardour's settings in a private HOME for a user who has already chosen the silent engine ("None
// (Dummy)" at 48 kHz, 1024 samples a cycle) and its input device: no first-run wizard, no engine
// dialog (and none about a changed device when the session was made on the same one). False
// when they cannot be written.
bool prepareArdourHome (const juce::File& home, const juce::String& device = "Silence");

// A Lua script run by Ardour's command-line interpreter in that HOME, with only the built LV2
// bundle on the plug-in path (and the built VST3's folder on the VST3 path), the session folder
// and the plug-in's URI in QW_SESSION_FOLDER and QW_PLUGIN_URI.
ProgramResult runArdourLua (const juce::File& home, const juce::String& script, const juce::File& sessionFolder);

// The plug-in search paths Ardour's programs are given: only the built bundles.
juce::StringArray ardourPluginPaths();

// Ardour's VST3 scanner run on the built bundle in that HOME, as Ardour runs it on a new bundle:
// Ardour's programs list a VST3 only once its cache holds it. Empty on success, else why not.
juce::String scanTheVst3ForArdour (const juce::File& home);

// Marks the plug-in's window on the Voice track (its processor found by the identity Ardour saves,
// the LV2's URI unless another is given) as open with its own editor, under the name Ardour gives
// it ("P-" route "-" processor), as Ardour writes it when a user saved with the window open. Empty
// on success, else why not.
juce::String openThePluginWindowIn (const juce::File& sessionFile, const juce::String& uniqueId = lv2Uri());
} // namespace qw::test
