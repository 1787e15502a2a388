/*
 * Runs a plug-in editor with its live web page and checks both directions: what page events do to
 * the host's parameters, and what the page receives back. The fixture builds the processor and
 * editor on the message thread, registers a listener that logs host notifications, and waits for
 * the page to be ready. Tests then evaluate scripts in the page, either to send events over the
 * bridge or to read page globals. Events arrive some time after the script returns, so a test
 * waits for the expected effect before it checks counts or values.
 */
#include <support/MessageThread.h>
#include <support/PageScript.h>

#include <QwShell/ShellEditor.h>
#include <QwShell/WebViewPlatform.h>
#include <deess-lite/Plugin.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
using namespace std::chrono_literals;
using qw::test::evaluateInPage;
using qw::test::eventually;
using qw::test::letRun;
using qw::test::onMessageThread;

// One number serves both as the listener's parameter index and as the place in getCurrentValues(),
// so both must follow the product's parameter order.
constexpr int freqIndex = 0, thrIndex = 1;

// What the host hears: value changes and gesture starts and ends, by parameter index, and their
// order as a text per index ('(' a start, 'v' a change, ')' an end).
class HostEar : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++changes[index];
        order[index] += 'v';
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins[index];
        order[index] += '(';
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        ++ends[index];
        order[index] += ')';
    }

    // Reading an index that was not heard inserts a zero, so a test can expect 0 changes without
    // looking for the entry first.
    std::map<int, int> changes, begins, ends;
    std::map<int, std::string> order;
};

// The real product's editor on a real processor, shown in a window, with its page attached.
class EditorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        onMessageThread (
            [this]
            {
                processor = std::make_unique<qw::ShellProcessor> (deess::lite::definition());
                processor->setRateAndBufferSizeDetails (48000.0, 256);
                processor->prepareToPlay (48000.0, 256);
                // Registered before the editor exists, so the counts also cover anything that
                // opening the editor does to the parameters.
                processor->addListener (&ear);
                // The fixture owns the editor. If it is of another type the pointer stays null,
                // and the first assertion below stops the test.
                editor.reset (dynamic_cast<qw::ShellEditor*> (processor->createEditorIfNeeded()));
                if (editor != nullptr)
                {
                    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
                    editor->setVisible (true);
                }
                return true;
            });
        // The fatal assertions stand outside the lambda because they leave their function with a
        // bare return, which a lambda returning a value does not allow.
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (eventually ([this] { return editor->isPageReady(); })) << "the page never said \"ready\"";
    }

    void TearDown() override
    {
        onMessageThread (
            [this]
            {
                // The editor refers to its processor, so it goes first; the pointer may already be
                // null when a test has closed the editor itself. The listener is removed while
                // both it and the processor still exist.
                editor.reset();
                if (processor != nullptr)
                    processor->removeListener (&ear);
                processor.reset();
                return true;
            });
    }

    // Evaluates a script in the page; each call has its own callback.
    juce::var evaluate (const juce::String& script)
    {
        const auto answer = evaluateInPage (*editor->getBrowser(), script);
        // Both failures here are non-fatal: the caller carries on with a void value or the error
        // marker, so its own expectations may fail as well.
        if (! answer.has_value())
        {
            ADD_FAILURE() << "no answer to " << script;
            return {};
        }
        auto value = *answer;
        if (value.toString() == "!error")
            ADD_FAILURE() << "the page failed to evaluate " << script;
        return value;
    }

    // Sends a page event exactly as the page's own bridge does.
    void emitFromPage (const juce::String& recordJson)
    {
        // The record is pasted in as JavaScript source, so unquoted keys and single quotes are
        // fine. The answer only shows that the event was sent, not that the host has handled it.
        evaluate ("window.__JUCE__.backend.emitEvent('qw', " + recordJson + "); true");
    }

    // Keeps every state the page receives from now on.
    void listenToStates()
    {
        // Call this once per page: a second call empties the list but leaves the first listener in
        // place, and every state would then be stored twice.
        evaluate ("window.__states = []; window.__JUCE__.backend.addEventListener('qwState', function (s) { "
                  "window.__states.push(s); }); true");
    }

    bool pageComesTo (const juce::String& expression)
    {
        return qw::test::pageComesTo (*editor->getBrowser(), expression);
    }

    // Needs at least one stored state; with an empty list the index is -1 and the script yields
    // undefined.
    juce::var lastState() { return evaluate ("window.__states[window.__states.length - 1]"); }

    std::unique_ptr<qw::ShellProcessor> processor;
    std::unique_ptr<qw::ShellEditor> editor;
    HostEar ear;
};

TEST_F (EditorTest, PageComesFromTheResourceRootAndTakesTheFirstStateInFull)
{
    EXPECT_TRUE (evaluate ("location.href").toString().startsWith ("juce://juce.backend/"));
    EXPECT_EQ (evaluate ("typeof QWHost").toString(), "object");
    EXPECT_EQ (evaluate ("typeof QWLite").toString(), "object");

    // The bridge records the sample rate and the standalone flag only from a full state.
    ASSERT_TRUE (pageComesTo ("QWHost.started"));
    // This is the rate that SetUp gave the processor, so it has travelled from there into the
    // page.
    EXPECT_DOUBLE_EQ ((double) evaluate ("QWHost.sr"), 48000.0);
    EXPECT_FALSE ((bool) evaluate ("QWHost.standalone"));
}

TEST_F (EditorTest, PageFontsLoadFromTheEmbeddedFiles)
{
    // Font loading ends in a promise, so the results go into a global that the test can poll. A
    // font without a matching face resolves to an empty list and counts 0, and a rejected load
    // stores -1; either way the key appears and the expectations below show which font failed.
    evaluate ("window.__fonts = {}; for (const f of ['16px Italiana', '600 16px Montserrat']) "
              "document.fonts.load(f).then(l => window.__fonts[f] = l.filter(x => x.status === 'loaded').length, "
              "() => window.__fonts[f] = -1); true");

    ASSERT_TRUE (pageComesTo ("Object.keys(window.__fonts).length === 2"));
    EXPECT_EQ ((int) evaluate ("window.__fonts['16px Italiana']"), 1);
    EXPECT_EQ ((int) evaluate ("window.__fonts['600 16px Montserrat']"), 1);
}

TEST_F (EditorTest, StatesKeepComingAndAReadyGetsAFullOne)
{
    listenToStates();
    // Nothing is sent from the page here, so these states come without being asked for.
    ASSERT_TRUE (pageComesTo ("window.__states.length >= 5"));

    const auto state = lastState();
    EXPECT_EQ (state["p"]["thr"].toString().getDoubleValue(), -14.0);
    EXPECT_TRUE (state["p"]["bypass"].isBool());
    EXPECT_EQ (state["x"]["type"].toString(), "meter");
    EXPECT_TRUE (state.hasProperty ("peak"));
    // An ordinary state leaves these two out, which is what lets the tests below recognise a full
    // one by them.
    EXPECT_FALSE (state.hasProperty ("ui"));
    EXPECT_FALSE (state.hasProperty ("sr"));

    emitFromPage ("{ t: 'ready' }");
    // Searches the whole list instead of taking the last state, because ordinary states may have
    // followed the full one by the time the page is asked.
    ASSERT_TRUE (pageComesTo ("window.__states.some(s => 'sr' in s)"));
    const auto full = evaluate ("window.__states.find(s => 'sr' in s)");
    EXPECT_DOUBLE_EQ ((double) full["sr"], 48000.0);
    EXPECT_TRUE (full["standalone"].isBool());
    EXPECT_FALSE ((bool) full["standalone"]);
    EXPECT_TRUE (full["ui"].isString());
}

TEST_F (EditorTest, ASetFromThePageMovesTheHostParameter)
{
    listenToStates();
    // The range ends at -60 dB, so -80 must be clamped on the way in, and the page must get the
    // clamped value back.
    emitFromPage ("{ t: 'set', id: 'thr', v: -80 }");

    ASSERT_TRUE (eventually ([this] { return ear.changes[thrIndex] > 0; }));
    EXPECT_FLOAT_EQ (onMessageThread ([this] { return processor->getCurrentValues()[(size_t) thrIndex]; }), -60.0f);
    EXPECT_TRUE (pageComesTo ("window.__states.some(s => s.p.thr === -60)"));
    EXPECT_EQ (onMessageThread ([this] { return ear.changes[freqIndex]; }), 0);
}

// The chassis's own pointer handlers on the real knob, in the real web view: a press, two moves
// upwards (the second 36 design pixels from the press) and a release.
TEST_F (EditorTest, AKnobDragInThePageMovesTheHostParameterInsideOneGesture)
{
    ASSERT_TRUE (pageComesTo ("QWHost.started"));
    // Page y grows downwards, so moving up subtracts from clientY, and the zoom turns design
    // pixels into page pixels. A move carries button -1, meaning that no button changed, while
    // buttons stays 1 until the release. Dispatched events run their handlers before the next
    // line, so the text read at the end already reflects the whole drag.
    const auto dragged = evaluate (R"js((function () {
        const knob = document.querySelector('.liteControls [role=slider][aria-label=Threshold]');
        const box = knob.getBoundingClientRect();
        const x = box.left + box.width / 2, y = box.top + box.height / 2;
        const scale = parseFloat(getComputedStyle(document.getElementById('app')).zoom);
        const send = (type, up) => knob.dispatchEvent(new PointerEvent(type, {
            bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse',
            isPrimary: true, button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1,
            clientX: x, clientY: y - up * scale }));
        send('pointerdown', 0);
        send('pointermove', 18);
        send('pointermove', 36);
        send('pointerup', 36);
        return { scale: scale, text: knob.getAttribute('aria-valuetext') };
    })())js");

    // The editor is at its designed size, so a design pixel is a page pixel here.
    EXPECT_DOUBLE_EQ ((double) dragged["scale"], 1.0);
    // From -14 dB, 36 of the 180 pixels of the whole travel add a fifth of the 60 dB range.
    EXPECT_EQ (dragged["text"].toString(), "-2.0 dB");

    ASSERT_TRUE (eventually ([this] { return ear.ends[thrIndex] > 0; }));
    // Leaves time for a stray change or a second gesture to arrive, which would show up in the
    // order text below.
    letRun (200ms);
    onMessageThread (
        [this]
        {
            EXPECT_NEAR (processor->getCurrentValues()[(size_t) thrIndex], -2.0f, 1e-4f);
            // One change per move, and none from the press or the release.
            EXPECT_EQ (ear.order[thrIndex], "(vv)");
            EXPECT_EQ (ear.changes[freqIndex], 0);
            return true;
        });
    // The host's echo shows the knob where the drag left it.
    listenToStates();
    EXPECT_TRUE (pageComesTo ("window.__states.some(s => Math.abs(s.p.thr + 2) < 1e-4)"));
    // More states reach the page during this wait, and none of them may pull the knob's text away
    // from the dragged value.
    letRun (400ms);
    const auto shown = evaluate ("document.querySelector('[aria-label=Threshold]').getAttribute('aria-valuetext')");
    EXPECT_EQ (shown.toString(), "-2.0 dB");
}

TEST_F (EditorTest, GrabsOpenAndCloseOneGesture)
{
    emitFromPage ("{ t: 'grab', id: 'thr', v: true }");
    // A repeated grab must not open a second gesture, or the host would see two starts for one
    // end.
    emitFromPage ("{ t: 'grab', id: 'thr', v: true }");
    emitFromPage ("{ t: 'grab', id: 'thr', v: false }");

    ASSERT_TRUE (eventually ([this] { return ear.ends[thrIndex] > 0; }));
    // A release with nothing held must stay silent. No sign can be awaited for that, hence the
    // fixed wait before counting.
    emitFromPage ("{ t: 'grab', id: 'thr', v: false }");
    letRun (200ms);
    onMessageThread (
        [this]
        {
            EXPECT_EQ (ear.begins[thrIndex], 1);
            EXPECT_EQ (ear.ends[thrIndex], 1);
            return true;
        });
}

TEST_F (EditorTest, ZoomResizesTheEditorAndTheWebView)
{
    // 0.75 of 900 x 560 is below any fit scale of the 1280 x 800 test screen.
    emitFromPage ("{ t: 'zoom', v: 0.75 }");

    // 900 x 0.75 = 675 and 560 x 0.75 = 420.
    ASSERT_TRUE (eventually ([this] { return editor->getWidth() == 675 && editor->getHeight() == 420; }));
    onMessageThread (
        [this]
        {
            EXPECT_EQ (editor->getBrowser()->getBounds(), juce::Rectangle<int> (0, 0, 675, 420));
            EXPECT_DOUBLE_EQ (processor->getWindowScale(), 0.75);
            return true;
        });
    // Asks the page itself, which shows that the web content was laid out anew and not just the
    // component around it.
    EXPECT_TRUE (pageComesTo ("window.innerWidth === 675"));
}

TEST_F (EditorTest, UiTextIsStoredAndComesBackInTheNextFullState)
{
    listenToStates();
    emitFromPage ("{ t: 'ui', v: 'page memory' }");
    // The text must have arrived before the load below, or the full state that follows could still
    // carry the old one.
    ASSERT_TRUE (eventually ([this] { return processor->getUiText() == "page memory"; }));

    // A project load makes the next state full.
    onMessageThread (
        [this]
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            processor->setStateInformation (saved.getData(), (int) saved.getSize());
            return true;
        });
    ASSERT_TRUE (pageComesTo ("window.__states.some(s => 'ui' in s)"));
    EXPECT_EQ (evaluate ("window.__states.find(s => 'ui' in s).ui").toString(), "page memory");
}

TEST_F (EditorTest, ClosingTheEditorEndsAnOpenGesture)
{
    emitFromPage ("{ t: 'grab', id: 'thr', v: true }");
    // Without this wait the editor could close before the grab arrived, and there would be no
    // gesture to end.
    ASSERT_TRUE (eventually ([this] { return editor->getGrabbedIds().contains ("thr"); }));

    onMessageThread (
        [this]
        {
            EXPECT_EQ (ear.ends[thrIndex], 0);
            // Destruction runs to its end within this call, so the counts can be checked at once,
            // without waiting.
            editor.reset();
            EXPECT_EQ (ear.begins[thrIndex], 1);
            EXPECT_EQ (ear.ends[thrIndex], 1);
            return true;
        });
}

// An outside page would get the bridge; each of these tries to move "thr" through it.
TEST_F (EditorTest, NavigationAwayFromTheResourceRootIsRefused)
{
    const auto script = juce::String ("<script>window.__JUCE__.backend.emitEvent('qw', "
                                      "{ t: 'set', id: 'thr', v: -5 });</script>");
    const auto outsideFile = juce::File::createTempFile (".html");
    ASSERT_TRUE (outsideFile.replaceWithText ("<!doctype html>" + script));

    // A global lives as long as its document, so finding it later proves that the page was not
    // replaced.
    evaluate ("window.__kept = 'still here'; true");

    onMessageThread (
        [&]
        {
            editor->getBrowser()->goToURL ("data:text/html," + juce::URL::addEscapeChars (script, false));
            return true;
        });
    // The first attempt came from the native side; this one and the next start in the page.
    // Quoting turns the file's URL into a JavaScript string.
    evaluate ("location.href = " + juce::URL (outsideFile).toString (false).quoted ('\'') + "; true");
    evaluate ("location.href = 'http://127.0.0.1:9/'; true");
    // A refusal gives no sign to wait for, so a navigation that did get through has two seconds to
    // show itself.
    letRun (2s);

    EXPECT_EQ (evaluate ("window.__kept").toString(), "still here");
    EXPECT_TRUE (evaluate ("location.href").toString().startsWith ("juce://juce.backend/"));
    EXPECT_EQ (onMessageThread ([this] { return ear.changes[thrIndex]; }), 0);
    EXPECT_FLOAT_EQ (onMessageThread ([this] { return processor->getCurrentValues()[(size_t) thrIndex]; }), -14.0f);

    // Within the root the page may reload, and does so in the same time.
    evaluate ("location.href = 'juce://juce.backend/index.html?again'; true");
    // Here the missing global is the proof of success: a new document has loaded, and its bridge
    // has started.
    EXPECT_TRUE (pageComesTo ("window.__kept === undefined && QWHost.started"));
    outsideFile.deleteFile();
}

TEST_F (EditorTest, MeasurementFindsTheWebViewWindows)
{
    // The native windows may take their size later than the component, so the test polls until a
    // measurement exists and its host width agrees with the browser's.
    ASSERT_TRUE (eventually (
        [this]
        {
            const auto widths = qw::platform::measureWebView (*editor);
            return widths.has_value() && widths->host == editor->getBrowser()->getWidth();
        }));

    onMessageThread (
        [this]
        {
            const auto widths = qw::platform::measureWebView (*editor);
            EXPECT_EQ (widths->peer, editor->getWidth());
            EXPECT_GE (widths->drawing, 50);
            // The web view fills the editor exactly here: nothing to stretch, all of the page shows.
            EXPECT_DOUBLE_EQ (editor->getWebScale(), 1.0);
            EXPECT_DOUBLE_EQ (editor->getClip(), 1.0);
            return true;
        });
}
} // namespace
