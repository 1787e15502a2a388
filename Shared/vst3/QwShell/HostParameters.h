#pragma once

#include <QwShell/Setting.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace qw
{
// The mapping between a Number row's value and the host's 0...1 position, from its effective
// scale: logarithmic, square law for a time row that starts at 0, otherwise linear.
juce::NormalisableRange<float> parameterRange (const Setting& row);

// One host parameter per row, in list order, with the row's id (version hint 1) and label.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const Settings& settings);
} // namespace qw
