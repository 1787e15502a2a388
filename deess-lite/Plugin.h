#pragma once

#include <QwShell/PluginDefinition.h>
#include <deess-lite/Lite.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace deess::lite
{
// Everything the shell needs to be this product: the Lite rows and factory (Lite.h), the
// editor's designed size, the bypass and the page.
qw::PluginDefinition definition();
} // namespace deess::lite

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
