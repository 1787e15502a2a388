#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

namespace qw::test
{
// What a saved state holds that the user can see again.
struct Remembered
{
    float freq = 6500.0f, thr = -14.0f, range = 8.0f;
    bool bypass = false;
    juce::String ui;
    double winScale = 0.0; // 0: none
};

// The product's processor brought to those values, and its saved state as the standalone
// program keeps it under "filterState" (Base64 of the state's bytes).
juce::String filterStateFor (const Remembered& values);

// The state a "filterState" text holds, read back by the product's processor; nullptr when the
// text is not a saved state.
std::unique_ptr<Remembered> rememberedIn (const juce::String& filterState);

// A settings file's keys and their values: the text of a plain value, or the XML of an element.
std::map<juce::String, juce::String> readSettings (const juce::File& file);
} // namespace qw::test
