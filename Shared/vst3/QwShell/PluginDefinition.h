#pragma once

#include <QwShell/Engine.h>
#include <QwShell/Setting.h>

#include <functional>
#include <memory>

namespace qw
{
// The product record the shell is built from. The shell knows nothing of the effect beyond it.
struct PluginDefinition
{
    juce::String name;
    int editorWidth = 900;
    int editorHeight = 560;
    Settings settings;
    juce::String bypassId;
    bool frameHandlesBypass = false;
    bool hasSideChain = false;
    bool wantsMidi = false;
    bool isInstrument = false;
    bool midiEffectOnly = false;

    // The page's embedded files, laid out as the framework's binary-data generator makes them:
    // the resource names, their count, and the lookups from a resource name to the file's bytes
    // and to the file name the page asks for.
    const char* const* namedResourceList = nullptr;
    int namedResourceCount = 0;
    const char* (*getNamedResource) (const char* resourceName, int& sizeInBytes) = nullptr;
    const char* (*getNamedResourceOriginalFilename) (const char* resourceName) = nullptr;

    std::function<std::unique_ptr<Engine>()> makeEngine;
};
} // namespace qw
