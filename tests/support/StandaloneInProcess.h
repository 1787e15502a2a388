#pragma once

#include "MessageThread.h"

#include <QwShell/ShellEditor.h>
#include <QwShell/ShellProcessor.h>

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace qw::test
{
/*  The framework's standalone holder and window, as the program opens them, around the product's
    processor, in this process, with the settings file in a scratch folder of its own. Used from a
    thread other than the message thread. Header only: just the programs that link the plug-in's
    build include it. */
class StandaloneInProcess
{
public:
    explicit StandaloneInProcess (const juce::String& prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (prefix + "_" + juce::Uuid().toDashedString()))
    {
        folder.createDirectory();
    }

    ~StandaloneInProcess()
    {
        close();
        folder.deleteRecursively();
    }

    StandaloneInProcess (const StandaloneInProcess&) = delete;
    StandaloneInProcess& operator= (const StandaloneInProcess&) = delete;

    // A saved state, if given, is what the holder finds in its settings.
    void open (const juce::String& filterState = {})
    {
        onMessageThread (
            [this, &filterState]
            {
                juce::PropertiesFile::Options options;
                options.applicationName = "Verdigo Deess Lite";
                options.filenameSuffix = ".settings";
                settings = std::make_unique<juce::PropertiesFile> (folder.getChildFile ("window.settings"), options);
                if (filterState.isNotEmpty())
                    settings->setValue ("filterState", filterState);
                window = std::make_unique<juce::StandaloneFilterWindow> (
                    "Verdigo Deess Lite", juce::Colours::black,
                    std::make_unique<juce::StandalonePluginHolder> (settings.get(), false));
                window->setVisible (true);
                return true;
            });
    }

    void close()
    {
        onMessageThread (
            [this]
            {
                window.reset();
                settings.reset();
                return true;
            });
    }

    qw::ShellProcessor* processor() const
    {
        return window != nullptr ? dynamic_cast<qw::ShellProcessor*> (window->getAudioProcessor()) : nullptr;
    }

    qw::ShellEditor* editor() const
    {
        auto* shell = processor();
        return shell != nullptr ? dynamic_cast<qw::ShellEditor*> (shell->getActiveEditor()) : nullptr;
    }

    const juce::File folder;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace qw::test
