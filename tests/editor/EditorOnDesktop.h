#pragma once

#include <support/MessageThread.h>
#include <support/PageScript.h>

#include <QwShell/ShellEditor.h>
#include <deess-lite/Plugin.h>

#include <gtest/gtest.h>

#include <memory>

namespace qw::test
{
/*  The product's editor on a prepared processor (48 kHz, blocks of 256), in a window of its own on
    the desktop, and the page in it asked from a test thread. */
struct EditorOnDesktop
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockLength = 256;

    // As the given deliverable makes it (the framework's wrapper type).
    void open (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Undefined)
    {
        onMessageThread (
            [this, type]
            {
                juce::AudioProcessor::setTypeOfNextNewPlugin (type);
                processor = std::make_unique<qw::ShellProcessor> (deess::lite::definition());
                juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
                processor->setRateAndBufferSizeDetails (sampleRate, blockLength);
                processor->prepareToPlay (sampleRate, blockLength);
                editor.reset (dynamic_cast<qw::ShellEditor*> (processor->createEditorIfNeeded()));
                if (editor != nullptr)
                {
                    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
                    editor->setVisible (true);
                }
                return true;
            });
    }

    void close()
    {
        onMessageThread (
            [this]
            {
                editor.reset();
                processor.reset();
                return true;
            });
    }

    // A script's value; a failure of the test when the page gave none or failed to evaluate it.
    juce::var evaluate (const juce::String& script)
    {
        const auto answer = evaluateInPage (*editor->getBrowser(), script);
        if (! answer.has_value() || answer->toString() == "!error")
        {
            ADD_FAILURE() << "the page gave no answer to " << script;
            return {};
        }
        return *answer;
    }

    bool pageComesTo (const juce::String& expression)
    {
        return qw::test::pageComesTo (*editor->getBrowser(), expression);
    }

    std::unique_ptr<qw::ShellProcessor> processor;
    std::unique_ptr<qw::ShellEditor> editor;
};
} // namespace qw::test
