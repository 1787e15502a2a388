#include "StandaloneState.h"

#include <QwShell/ShellEditor.h>
#include <QwShell/ShellProcessor.h>
#include <support/MessageThread.h>
#include <support/PageScript.h>
#include <support/StandaloneInProcess.h>

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <gtest/gtest.h>

/*  The framework's standalone holder and window, as the program runs them, around the product's
    processor, in this process: here the page inside the window can be asked what it was told. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

class StandaloneHolder : public testing::Test, protected StandaloneInProcess
{
protected:
    StandaloneHolder() : StandaloneInProcess ("qw_holder") {}

    void TearDown() override { close(); }

    // Opens the window with its settings in a file of the test's own, seeded with a saved state.
    void open (const juce::String& filterState)
    {
        ASSERT_TRUE (folder.isDirectory());
        StandaloneInProcess::open (filterState);
        ASSERT_TRUE (eventually ([this] { return editor() != nullptr && editor()->isPageReady(); }))
            << "the page never said \"ready\"";
    }

    juce::var evaluate (const juce::String& script)
    {
        return evaluateInPage (*editor()->getBrowser(), script).value_or (juce::var ("!timeout"));
    }

    bool pageComesTo (const juce::String& expression)
    {
        return qw::test::pageComesTo (*editor()->getBrowser(), expression);
    }
};

TEST_F (StandaloneHolder, MakesTheProcessorAsTheStandaloneTypeWithItsInputMuted)
{
    open ({});
    ASSERT_FALSE (HasFatalFailure());

    EXPECT_TRUE (onMessageThread ([this] { return processor()->isStandalone(); }));
    EXPECT_EQ (onMessageThread ([this] { return processor()->wrapperType; }),
               juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_TRUE (onMessageThread ([this] { return (bool) window->getPluginHolder()->getMuteInputValue().getValue(); }));
    EXPECT_TRUE (onMessageThread ([this] { return window->getPluginHolder()->muteInput.load(); }));
}

TEST_F (StandaloneHolder, ThePagesFirstFullStateSaysStandalone)
{
    open ({});
    ASSERT_FALSE (HasFatalFailure());

    // The bridge takes the flag from a full state only, and the first one it gets is full.
    ASSERT_TRUE (pageComesTo ("QWHost.started"));
    EXPECT_TRUE (pageComesTo ("QWHost.standalone"));
}

TEST_F (StandaloneHolder, ASavedStateComesBackIntoTheProcessorAndThePage)
{
    Remembered saved;
    saved.freq = 9000.0f;
    saved.thr = -30.0f;
    saved.range = 12.0f;
    saved.bypass = true;
    saved.ui = "{\"note\":\"restored\"}";
    saved.winScale = 1.2;
    open (onMessageThread ([&saved] { return filterStateFor (saved); }));
    ASSERT_FALSE (HasFatalFailure());

    const auto values = onMessageThread ([this] { return processor()->getCurrentValues(); });
    ASSERT_EQ (values.size(), 4u);
    EXPECT_NEAR (values[0], 9000.0f, 0.01f);
    EXPECT_NEAR (values[1], -30.0f, 1.0e-4f);
    EXPECT_NEAR (values[2], 12.0f, 1.0e-4f);
    EXPECT_EQ (values[3], 1.0f);
    EXPECT_EQ (onMessageThread ([this] { return editor()->getWidth(); }), 1080);

    // A ready from the page asks for a full state again; it carries the page's text back.
    evaluate ("window.__states = []; window.__JUCE__.backend.addEventListener('qwState', function (s) { "
              "window.__states.push(s); }); window.__JUCE__.backend.emitEvent('qw', { t: 'ready' }); true");
    ASSERT_TRUE (pageComesTo ("window.__states.some(s => 'sr' in s)"));
    const auto full = evaluate ("window.__states.find(s => 'sr' in s)");
    EXPECT_EQ (full["ui"].toString(), saved.ui);
    EXPECT_TRUE (full["standalone"].isBool());
    EXPECT_TRUE ((bool) full["standalone"]);
    EXPECT_NEAR ((double) full["p"]["freq"], 9000.0, 0.01);
    EXPECT_TRUE ((bool) full["p"]["bypass"]);
}
} // namespace
