#include "Plugin.h"

#include <QwShell/LiteEngine.h>
#include <QwShell/ShellProcessor.h>
#include <deess/Engine.h>
#include <deess/Settings.h>

#include <DeessLitePage.h>

namespace deess::lite
{
const qw::Settings& settings()
{
    static const qw::Settings rows = qw::makeLiteSettings (deess::settings());
    return rows;
}

std::unique_ptr<qw::Engine> makeEngine()
{
    auto map = qw::makeLiteEditionMap (deess::settings());
    return std::make_unique<qw::LiteEngine> (std::move (map), std::make_unique<deess::Engine>());
}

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
    d.makeEngine = makeEngine;
    return d;
}
} // namespace deess::lite

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qw::ShellProcessor (deess::lite::definition());
}
