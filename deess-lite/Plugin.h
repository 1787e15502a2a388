#pragma once

#include <QwShell/PluginDefinition.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace deess::lite
{
// The host's four rows: frequency, threshold, range and bypass.
const qw::Settings& settings();

// The full de-esser behind the Lite edition map.
std::unique_ptr<qw::Engine> makeEngine();

// Everything the shell needs to be this product.
qw::PluginDefinition definition();
} // namespace deess::lite

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
