/*
 * Describes the Lite plug-in to the shell and creates its processor. The settings and engine
 * factory come from the Lite code, the page's resources from generated functions.
 */
#include "Plugin.h"

#include <QwShell/ShellProcessor.h>

#include <DeessLitePage.h>

namespace deess::lite
{
qw::PluginDefinition definition()
{
    qw::PluginDefinition d;
    d.name = "Verdigo Deess Lite";
    d.editorWidth = 900;
    d.editorHeight = 560;
    d.settings = settings();
    d.bypassId = "bypass";
    d.frameHandlesBypass = true;
    d.hasSideChain = false;
    d.wantsMidi = false;
    d.isInstrument = false;
    d.midiEffectOnly = false;
    d.namedResourceList = DeessLitePage::namedResourceList;
    d.namedResourceCount = DeessLitePage::namedResourceListSize;
    d.getNamedResource = DeessLitePage::getNamedResource;
    d.getNamedResourceOriginalFilename = DeessLitePage::getNamedResourceOriginalFilename;
    // The function itself is handed over, so no engine is built while the definition is filled in.
    d.makeEngine = makeEngine;
    return d;
}
} // namespace deess::lite

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Each call gives a new processor, which the caller owns.
    return new qw::ShellProcessor (deess::lite::definition());
}
