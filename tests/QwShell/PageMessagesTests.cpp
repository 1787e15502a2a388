/*
 * Plays page events into the message handler and checks its effects on three sides: the
 * processor's values, what the host hears, and what is sent back to the page. A fake page and a
 * listener record the calls, so no web view or host is needed. The handler sends no state until
 * the page has sent "ready". From then on states are either full or short, and building one takes
 * the peak and the engine's figures, so the order of audio, ticks and states matters in the later
 * tests.
 */
#include "TestShell.h"

#include <QwShell/PageMessages.h>

#include <support/PageEvents.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace
{
using namespace qw::test;

// The editor's side, as the messages see it: what was emitted and what the editor was asked to do.
class FakePage : public qw::PageMessages::Page
{
public:
    bool hasWebView() const override { return webView; }
    void emitState (const juce::var& state) override { states.push_back (state); }
    double fitScale() const override { return fit; }
    double shownShare() const override { return clip; }
    // Only records the request. The editor's size does not change and nothing comes back to the
    // messages.
    void resizeEditor (int width, int height) override { sizes.push_back ({ width, height }); }

    bool webView = true;
    double fit = 1.0;
    double clip = 1.0;
    std::vector<juce::var> states;
    std::vector<juce::Point<int>> sizes;
};

// What the host hears: value changes and gesture starts and ends, by parameter index.
class HostEar : public juce::AudioProcessorListener
{
public:
    // Counts under operator[], which creates the entry on the first call. A map that is still
    // empty therefore proves that no such call came for any parameter.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    int totalChanges() const
    {
        int n = 0;
        for (const auto& [index, count] : changes)
            n += count;
        return n;
    }

    std::map<int, int> changes, begins, ends;
};

juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    // The value must be an object: getDynamicObject gives null for anything else.
    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());
    return keys;
}

class PageMessagesTest : public testing::Test
{
protected:
    // Takes the definition as an argument so that a derived fixture can add rows before the
    // processor is built from it.
    explicit PageMessagesTest (qw::PluginDefinition definition = shellDefinition())
        : processor (std::move (definition))
        , messages (processor, page)
    {
        processor.addListener (&ear);
    }

    // The members are destroyed in reverse order, the ear before the processor. Left registered,
    // it would be a dangling listener for the rest of the processor's life.
    ~PageMessagesTest() override { processor.removeListener (&ear); }

    void ready() { messages.handlePageEvent (pageEvent ("ready", {})); }

    // Needs at least one state to have been sent; back() on an empty vector is undefined.
    const juce::var& lastState() const { return page.states.back(); }

    // The order of these members matters: messages keeps references to the processor and the page,
    // so it is built after them and destroyed before them.
    qw::ShellProcessor processor;
    FakePage page;
    HostEar ear;
    qw::PageMessages messages;
};

// ---------------------------------------------------------------------------------------------
// "set"

struct SetCase
{
    const char* name;
    const char* json;
    int row;        // the row whose value is checked
    float expected; // its plain value afterwards
    bool hostTold;
};

std::ostream& operator<< (std::ostream& out, const SetCase& c)
{
    return out << c.name;
}

// The base is a testing::Test already, so only the parameter interface is added.
class Set : public PageMessagesTest, public testing::WithParamInterface<SetCase>
{
};

TEST_P (Set, ClampsAndNotifiesOrDropsTheMessage)
{
    const auto& c = GetParam();
    // Taken before the event, so that the loop at the end can show that no other row moved.
    const auto before = processor.getCurrentValues();

    messages.handlePageEvent (json (c.json));

    const auto after = processor.getCurrentValues();
    EXPECT_FLOAT_EQ (after[(size_t) c.row], c.expected);
    // The total and the count for the row are both checked: together they say that the host was
    // told once, and about the right parameter.
    EXPECT_EQ (ear.totalChanges(), c.hostTold ? 1 : 0);
    EXPECT_EQ (ear.changes[c.row], c.hostTold ? 1 : 0);
    for (size_t i = 0; i < after.size(); ++i)
    {
        if ((int) i != c.row)
        {
            EXPECT_EQ (after[i], before[i]) << "row " << i;
        }
    }
}

// Numbers and booleans are accepted and clamped to the row's range: -80 becomes -60, and an
// integer too large for 32 bits still ends at 12000. Text is refused even when it reads as a
// number. Refused events leave thr at its default of -14 and the host hears nothing. Ids and the
// event kind must match in case.
INSTANTIATE_TEST_SUITE_P (
    PageMessages, Set,
    testing::Values (SetCase { "below_min_clamps", R"({"t":"set","id":"thr","v":-80})", thrRow, -60.0f, true },
                     SetCase { "above_max_clamps", R"({"t":"set","id":"thr","v":5})", thrRow, 0.0f, true },
                     SetCase { "inside_range", R"({"t":"set","id":"thr","v":-20.5})", thrRow, -20.5f, true },
                     SetCase { "integer_value", R"({"t":"set","id":"freq","v":3000})", freqRow, 3000.0f, true },
                     SetCase { "log_row_below_min", R"({"t":"set","id":"freq","v":10})", freqRow, 2000.0f, true },
                     SetCase { "large_integer_clamps", R"({"t":"set","id":"freq","v":12345678901234})", freqRow,
                               12000.0f, true },
                     SetCase { "toggle_from_one", R"({"t":"set","id":"bypass","v":1})", bypassRow, 1.0f, true },
                     SetCase { "toggle_from_true", R"({"t":"set","id":"bypass","v":true})", bypassRow, 1.0f, true },
                     SetCase { "false_is_zero", R"({"t":"set","id":"thr","v":false})", thrRow, 0.0f, true },
                     SetCase { "choice_index", R"({"t":"set","id":"mode","v":2})", modeRow, 2.0f, true },
                     SetCase { "string_value", R"({"t":"set","id":"thr","v":"-30"})", thrRow, -14.0f, false },
                     SetCase { "null_value", R"({"t":"set","id":"thr","v":null})", thrRow, -14.0f, false },
                     SetCase { "object_value", R"({"t":"set","id":"thr","v":{"x":1}})", thrRow, -14.0f, false },
                     SetCase { "missing_value", R"({"t":"set","id":"thr"})", thrRow, -14.0f, false },
                     SetCase { "unknown_id", R"({"t":"set","id":"threshold","v":-30})", thrRow, -14.0f, false },
                     SetCase { "id_case_differs", R"({"t":"set","id":"THR","v":-30})", thrRow, -14.0f, false },
                     SetCase { "missing_id", R"({"t":"set","v":-30})", thrRow, -14.0f, false },
                     SetCase { "kind_case_differs", R"({"t":"Set","id":"thr","v":-30})", thrRow, -14.0f, false },
                     SetCase { "array_payload", R"([{"t":"set","id":"thr","v":-30}])", thrRow, -14.0f, false },
                     SetCase { "number_payload", R"(42)", thrRow, -14.0f, false }),
    [] (const testing::TestParamInfo<SetCase>& test) { return std::string (test.param.name); });

TEST_F (PageMessagesTest, SetDropsValuesThatAreNotFinite)
{
    // JSON has no way to write NaN or infinity, so these events are built directly. Clamping could
    // not help with NaN, as its comparisons are false; the event has to be dropped.
    for (const auto v : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity() })
        messages.handlePageEvent (pageEvent ("set", v, "thr"));

    EXPECT_FLOAT_EQ (valueOf (processor, "thr"), -14.0f);
    EXPECT_EQ (ear.totalChanges(), 0);
}

TEST_F (PageMessagesTest, SetOpensNoGestureOfItsOwn)
{
    // A gesture belongs to "grab" alone. If "set" opened one too, a drag would send the host
    // nested gestures.
    messages.handlePageEvent (pageEvent ("set", -30.0, "thr"));

    EXPECT_TRUE (ear.begins.empty());
    EXPECT_TRUE (ear.ends.empty());
    EXPECT_FLOAT_EQ (valueOf (processor, "thr"), -30.0f);
}

// Ids are cut to their first 64 characters before the lookup.
class LongIds : public PageMessagesTest
{
protected:
    // Exactly as long as the limit, so the row can be found by its whole id and by any longer text
    // that starts with it.
    static juce::String longId() { return juce::String::repeatedString ("k", qw::PageMessages::maxIdLength); }

    static qw::PluginDefinition definition()
    {
        auto d = shellDefinition();
        d.settings.push_back (qw::Setting::number (longId(), "Long", 0.0f, 10.0f, 1.0f, ""));
        // Read now and captured by value, because the function outlives this local definition. The
        // engine is given the number of rows including the added one.
        const auto count = static_cast<int> (d.settings.size());
        d.makeEngine = [count] { return std::make_unique<RecordingEngine> (count, 0); };
        return d;
    }

    // definition() is static, so it can be called here before the base class has been constructed.
    LongIds() : PageMessagesTest (definition()) {}
};

TEST_F (LongIds, AreCutTo64Characters)
{
    // The tail falls outside the first 64 characters and the rest matches the row.
    messages.handlePageEvent (pageEvent ("set", 7.0, longId() + "tail"));
    EXPECT_FLOAT_EQ (valueOf (processor, longId()), 7.0f);

    // One character short of the id. The value stays at 7, which shows that the cut id must match
    // in full and that a mere beginning is not enough.
    messages.handlePageEvent (pageEvent ("set", 3.0, longId().dropLastCharacters (1)));
    EXPECT_FLOAT_EQ (valueOf (processor, longId()), 7.0f);
}

// ---------------------------------------------------------------------------------------------
// "grab"

TEST_F (PageMessagesTest, GrabOpensAtMostOneGestureAndClosesItOnce)
{
    // A repeated grab must not reach the host, which expects each begin to be followed by one end.
    messages.handlePageEvent (json (R"({"t":"grab","id":"thr","v":true})"));
    messages.handlePageEvent (json (R"({"t":"grab","id":"thr","v":true})"));
    EXPECT_EQ (ear.begins[thrRow], 1);
    EXPECT_EQ (messages.getGrabbedIds(), juce::StringArray ("thr"));

    messages.handlePageEvent (json (R"({"t":"grab","id":"thr","v":false})"));
    messages.handlePageEvent (json (R"({"t":"grab","id":"thr","v":false})"));
    EXPECT_EQ (ear.begins[thrRow], 1);
    EXPECT_EQ (ear.ends[thrRow], 1);
    EXPECT_TRUE (messages.getGrabbedIds().isEmpty());
}

TEST_F (PageMessagesTest, GrabIgnoresValuesThatAreNotBooleansAndUnknownIds)
{
    // Unlike "set", a grab takes real booleans only: 1 and "true" are ignored. The last event
    // releases a row that was never grabbed, and must not send the host an end without a begin.
    for (const auto* text :
         { R"({"t":"grab","id":"thr","v":1})", R"({"t":"grab","id":"thr","v":"true"})", R"({"t":"grab","id":"thr"})",
           R"({"t":"grab","id":"nothing","v":true})", R"({"t":"grab","id":"freq","v":false})" })
        messages.handlePageEvent (json (text));

    EXPECT_TRUE (ear.begins.empty());
    EXPECT_TRUE (ear.ends.empty());
    EXPECT_TRUE (messages.getGrabbedIds().isEmpty());
}

TEST_F (PageMessagesTest, EndingGesturesClosesEveryOpenOneOnce)
{
    messages.handlePageEvent (json (R"({"t":"grab","id":"thr","v":true})"));
    messages.handlePageEvent (json (R"({"t":"grab","id":"freq","v":true})"));
    // The page has closed this gesture itself, so endGestures may close only thr. A second end for
    // freq would be unpaired.
    messages.handlePageEvent (json (R"({"t":"grab","id":"freq","v":false})"));

    messages.endGestures();
    // The second call finds nothing open, so it is harmless to end gestures from more than one
    // place.
    messages.endGestures();

    EXPECT_EQ (ear.ends[thrRow], 1);
    EXPECT_EQ (ear.ends[freqRow], 1);
    EXPECT_TRUE (messages.getGrabbedIds().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// "ui" and "msg"

TEST_F (PageMessagesTest, UiKeepsTheFirst8000CharactersAndComesBackOnlyInFullStates)
{
    // 4500 repetitions of two characters make 9000, which is 1000 over the limit.
    const auto text = juce::String::repeatedString ("ab", 4500);
    // States are held back until the page is ready, and the checks below need one.
    ready();
    messages.handlePageEvent (pageEvent ("ui", text));

    EXPECT_EQ (processor.getUiText(), text.substring (0, 8000));

    messages.sendState (false);
    EXPECT_FALSE (lastState().hasProperty ("ui"));

    messages.sendState (true);
    EXPECT_EQ (lastState()["ui"].toString(), text.substring (0, 8000));
}

TEST_F (PageMessagesTest, UiIgnoresValuesThatAreNotText)
{
    // Puts text in place first, so that an ignored event can be told from one that cleared it.
    processor.setUiText ("kept");
    messages.handlePageEvent (json (R"({"t":"ui","v":12})"));
    messages.handlePageEvent (json (R"({"t":"ui","v":{"a":"b"}})"));
    messages.handlePageEvent (json (R"({"t":"ui"})"));

    EXPECT_EQ (processor.getUiText(), "kept");
}

TEST_F (PageMessagesTest, MsgHandsTheValueToTheEngineUnchanged)
{
    const auto payload = json (R"({"t":"msg","v":{"cmd":"solo","on":true}})");
    messages.handlePageEvent (payload);

    const auto& got = engineOf (processor).lastMessage;
    // Compares the object pointers: the engine gets the very object from the event, not a copy
    // with equal content.
    EXPECT_TRUE (got.getDynamicObject() == payload["v"].getDynamicObject());

    // Text passes as well as objects: the handler does not look into the value.
    messages.handlePageEvent (json (R"({"t":"msg","v":"plain"})"));
    EXPECT_EQ (engineOf (processor).lastMessage.toString(), "plain");
}

// ---------------------------------------------------------------------------------------------
// "zoom"

struct ZoomCase
{
    const char* name;
    // Kept as a var because its type decides, along with its value, whether the event is accepted.
    juce::var v;
    double fit;
    bool resized;
    int width, height;
};

std::ostream& operator<< (std::ostream& out, const ZoomCase& c)
{
    return out << c.name;
}

class Zoom : public PageMessagesTest, public testing::WithParamInterface<ZoomCase>
{
};

TEST_P (Zoom, ResizesToTheClampedScaleOfTheDesignedSize)
{
    const auto& c = GetParam();
    // Set before the event, since the fit scale is asked for while the zoom is being handled.
    page.fit = c.fit;
    messages.handlePageEvent (pageEvent ("zoom", c.v));

    // The count is checked in both cases: an ignored zoom must not ask for a resize at all, not
    // even to the present size.
    ASSERT_EQ (page.sizes.size(), c.resized ? 1u : 0u);
    if (c.resized)
    {
        EXPECT_EQ (page.sizes[0].x, c.width);
        EXPECT_EQ (page.sizes[0].y, c.height);
    }
}

// The fit scale of a 1920 x 1040 user area: min (1040 * 0.86 / 560, 1920 * 0.88 / 900).
const double fit1920 = std::min (1040.0 * 0.86 / 560.0, 1920.0 * 0.88 / 900.0);

// The scale is kept between 0.5 and 4 and also below the fit. At the fit of 1040 * 0.86 / 560 =
// 1.597 a request for 8 gives 1437 x 894; only with a fit of 5 does the ceiling of 4 show. A
// 32-bit integer counts as a number here, while a 64-bit one is ignored, unlike in "set".
INSTANTIATE_TEST_SUITE_P (
    PageMessages, Zoom,
    testing::Values (
        ZoomCase { "scale_1_25", 1.25, fit1920, true, 1125, 700 },
        ZoomCase { "fit_wins", 8.0, fit1920, true, 1437, 894 }, ZoomCase { "floor_0_5", 0.1, fit1920, true, 450, 280 },
        ZoomCase { "ceiling_4", 9.0, 5.0, true, 3600, 2240 }, ZoomCase { "whole_number", 1, fit1920, true, 900, 560 },
        // 900 * 1.25 / 2 = 562.5 and 560 * 1.25 / 2 = 350: the half goes to 562.
        ZoomCase { "half_to_even", 0.625, fit1920, true, 562, 350 }, ZoomCase { "boolean", true, fit1920, false, 0, 0 },
        ZoomCase { "text", "1.2", fit1920, false, 0, 0 },
        ZoomCase { "sixty_four_bit_integer", juce::var ((juce::int64) 2), fit1920, false, 0, 0 },
        ZoomCase { "not_a_number", std::numeric_limits<double>::quiet_NaN(), fit1920, false, 0, 0 },
        ZoomCase { "missing", juce::var(), fit1920, false, 0, 0 }),
    [] (const testing::TestParamInfo<ZoomCase>& test) { return std::string (test.param.name); });

// ---------------------------------------------------------------------------------------------
// The state record

TEST_F (PageMessagesTest, NoStateBeforeReadyThenAFullOneOnEveryReady)
{
    // None of the three ways to send a state may reach a page that is not listening yet.
    messages.sendState (true);
    messages.sendState (false);
    messages.tick();
    EXPECT_TRUE (page.states.empty());

    ready();
    ASSERT_EQ (page.states.size(), 1u);
    EXPECT_TRUE (lastState().hasProperty ("standalone"));

    // A page that was reloaded sends "ready" again and has lost all it knew, so it gets a full
    // state and not a short one.
    ready();
    ASSERT_EQ (page.states.size(), 2u);
    EXPECT_TRUE (lastState().hasProperty ("sr"));
}

TEST_F (PageMessagesTest, NothingIsSentOrTakenWithoutAWebView)
{
    page.webView = false;
    processor.prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 16);
    buffer.clear();
    buffer.setSample (0, 3, 0.75f);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    ready();
    // Without a web view there is nobody to show the peak to, so neither event may take it.
    messages.tickHidden();
    EXPECT_TRUE (page.states.empty());
    // takePeak empties the meter as it reads. Finding 0.75 here proves that nothing took it
    // earlier.
    EXPECT_FLOAT_EQ (processor.takePeak(), 0.75f);
}

TEST_F (PageMessagesTest, StateRecordHasItsKeysInOrder)
{
    ready();
    // A full state is a short one with "ui", "sr" and "standalone" added at the end. Other tests
    // look for one of these keys to tell the two apart.
    EXPECT_EQ (keysOf (lastState()),
               juce::StringArray (
                   { "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos", "ui", "sr", "standalone" }));
    messages.sendState (false);
    EXPECT_EQ (keysOf (lastState()),
               juce::StringArray ({ "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos" }));
}

TEST_F (PageMessagesTest, StateCarriesParametersByKindAndTheEngineReport)
{
    setValue (processor, "freq", 4321.5f);
    setValue (processor, "mode", 2.0f);
    setValue (processor, "bypass", 1.0f);
    page.clip = 0.625;
    processor.setUiText ("page text");
    ready();

    const auto& state = lastState();
    const auto p = state["p"];
    // The parameters come in the order of the definition's rows.
    EXPECT_EQ (keysOf (p), juce::StringArray ({ "freq", "thr", "look", "rel", "mode", "bypass" }));
    EXPECT_TRUE (p["freq"].isDouble());
    // Compared with the value the processor holds, because 4321.5 may have shifted slightly on its
    // way through the host's 0 to 1 range.
    EXPECT_DOUBLE_EQ ((double) p["freq"], (double) valueOf (processor, "freq"));
    EXPECT_DOUBLE_EQ ((double) p["thr"], -14.0);
    // Each kind has its own type on the page: numbers are doubles, choices integers and toggles
    // booleans.
    EXPECT_TRUE (p["mode"].isInt());
    EXPECT_EQ ((int) p["mode"], 2);
    EXPECT_TRUE (p["bypass"].isBool());
    EXPECT_TRUE ((bool) p["bypass"]);

    EXPECT_TRUE ((bool) state["x"]["fake"]);
    EXPECT_DOUBLE_EQ ((double) state["clip"], 0.625);
    // No host has played anything here, so the transport figures are the defaults: 120 bpm,
    // stopped and without a position.
    EXPECT_DOUBLE_EQ ((double) state["bpm"], 120.0);
    EXPECT_FALSE ((bool) state["playing"]);
    EXPECT_FALSE ((bool) state["hasPos"]);
    EXPECT_DOUBLE_EQ ((double) state["ppq"], 0.0);
    EXPECT_EQ (state["ui"].toString(), "page text");
    // The processor was never prepared, so there is no sample rate to report yet.
    EXPECT_DOUBLE_EQ ((double) state["sr"], 0.0);
    EXPECT_TRUE (state["standalone"].isBool());
    EXPECT_FALSE ((bool) state["standalone"]);
}

TEST (PageMessagesStandalone, FullStatesTellTheStandaloneProgram)
{
    // As the standalone program's holder makes its processor.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    qw::ShellProcessor processor (shellDefinition());
    // The type set above is read by the constructor of the next processor. It is put back at once
    // so that processors made later in this program are not taken for standalone ones.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    FakePage page;
    qw::PageMessages messages (processor, page);

    messages.handlePageEvent (pageEvent ("ready", {}));

    ASSERT_EQ (page.states.size(), 1u);
    EXPECT_TRUE (page.states[0]["standalone"].isBool());
    EXPECT_TRUE ((bool) page.states[0]["standalone"]);
}

TEST_F (PageMessagesTest, ASetComesBackInTheNextState)
{
    ready();
    messages.handlePageEvent (json (R"({"t":"set","id":"thr","v":-80})"));
    messages.handlePageEvent (json (R"({"t":"set","id":"bypass","v":true})"));
    messages.sendState (false);

    // The page gets the value the processor kept, -60, and not the -80 it sent. This is how a
    // control learns that it was clamped.
    EXPECT_DOUBLE_EQ ((double) lastState()["p"]["thr"], -60.0);
    EXPECT_TRUE ((bool) lastState()["p"]["bypass"]);
}

TEST_F (PageMessagesTest, PeakIsReportedOnceAndLevelsFollowTheAudio)
{
    // As a host does: the rate first, then prepare.
    processor.setRateAndBufferSizeDetails (48000.0, 32);
    processor.prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    buffer.clear();
    for (int i = 0; i < 32; ++i)
        buffer.setSample (0, i, i == 7 ? -0.9f : 0.25f);
    processor.processBlock (buffer, midi);

    ready();
    // The peak is a magnitude, found in the one negative sample among quieter ones. The tolerance
    // is for 0.9f, which is not exactly 0.9.
    EXPECT_NEAR ((double) lastState()["peak"], 0.9, 1e-6);
    // Reading the level does not use it up: the processor still gives the same figure after the
    // state was sent. The peak, in contrast, is 0 in the next state.
    EXPECT_DOUBLE_EQ ((double) lastState()["rms"], (double) processor.getRms());
    EXPECT_GT ((double) lastState()["rms"], 0.0);
    EXPECT_DOUBLE_EQ ((double) lastState()["sr"], 48000.0);

    messages.sendState (false);
    EXPECT_DOUBLE_EQ ((double) lastState()["peak"], 0.0);
}

// Keeps out meters that jumped, once the editor showed again, to the loudest moment of the
// span it was hidden for.
TEST_F (PageMessagesTest, HiddenTicksSendNothingButTakeThePeakAndTheEnginesFigures)
{
    processor.setRateAndBufferSizeDetails (48000.0, 32);
    processor.prepareToPlay (48000.0, 32);
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    ready();
    const auto sent = page.states.size();
    // "ready" has sent a state already, so both counts are taken as a baseline.
    const auto reports = engineOf (processor).reportCalls;

    for (const auto level : { 0.9f, 0.5f })
    {
        buffer.clear();
        buffer.setSample (1, 3, level);
        processor.processBlock (buffer, midi);
        messages.tickHidden();
    }
    EXPECT_EQ (page.states.size(), sent);
    // One call for each hidden tick. Otherwise the engine's own figures would pile up while the
    // editor is hidden, even though the processor's peak was taken.
    EXPECT_EQ (engineOf (processor).reportCalls, reports + 2);

    // Shown again, the next state covers only what came after the last hidden tick.
    buffer.clear();
    buffer.setSample (0, 9, 0.125f);
    processor.processBlock (buffer, midi);
    messages.tick();
    ASSERT_EQ (page.states.size(), sent + 1);
    // 0.125 is quieter than both hidden blocks and is held exactly by a float, so any remainder of
    // 0.9 or 0.5 would show.
    EXPECT_DOUBLE_EQ ((double) lastState()["peak"], 0.125);
}

TEST_F (PageMessagesTest, TicksAreFullOnlyAfterAStateLoad)
{
    ready();
    messages.tick(); // the first tick has seen no count before
    messages.tick();
    ASSERT_EQ (page.states.size(), 3u);
    EXPECT_TRUE (page.states[1].hasProperty ("ui"));
    EXPECT_FALSE (page.states[2].hasProperty ("ui"));

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // Loading raises the count that ticks compare, even though the state is the one just saved and
    // no value differs.
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    messages.tick();
    messages.tick();

    // The loaded state is announced once: the tick after it is full and the following one short
    // again.
    ASSERT_EQ (page.states.size(), 5u);
    EXPECT_TRUE (page.states[3].hasProperty ("ui"));
    EXPECT_FALSE (page.states[4].hasProperty ("ui"));
}

TEST_F (PageMessagesTest, AStateLoadedBeforeReadyIsNotLostToTheCounter)
{
    // Lets the handler see the load count before the page is ready, so that the load below is a
    // change it could note too early.
    messages.tick();
    processor.setUiText ("from the project");
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    // Clears the text, so that it can come back only from the saved state.
    processor.setUiText ({});
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // This tick meets the new count but cannot send anything. The full state on "ready" must make
    // up for it.
    messages.tick();
    EXPECT_TRUE (page.states.empty());

    ready();
    ASSERT_EQ (page.states.size(), 1u);
    EXPECT_EQ (lastState()["ui"].toString(), "from the project");
}

// ---------------------------------------------------------------------------------------------
// Values by kind

struct KindCase
{
    const char* name;
    // A full setting and not just its kind, since pageValue takes the row together with the plain
    // value.
    qw::Setting row;
    float plain;
    juce::var expected;
};

std::ostream& operator<< (std::ostream& out, const KindCase& c)
{
    return out << c.name;
}

class PageValues : public testing::TestWithParam<KindCase>
{
};

TEST_P (PageValues, FollowTheSettingKind)
{
    const auto& c = GetParam();
    const auto got = qw::pageValue (c.row, c.plain);

    // The types are checked one by one because equality between vars converts: 2 equals 2.0, and
    // the page would get the wrong kind unnoticed.
    EXPECT_EQ (got.isBool(), c.expected.isBool());
    EXPECT_EQ (got.isInt(), c.expected.isInt());
    EXPECT_EQ (got.isDouble(), c.expected.isDouble());
    EXPECT_TRUE (got == c.expected) << got.toString() << " vs " << c.expected.toString();
}

const auto toggleRow = qw::Setting::toggle ("on", "On", false);
// Five entries, so that the rounded index 4 from 3.5 is still a valid choice.
const auto choiceRow = qw::Setting::choice ("pick", "Pick", { "a", "b", "c", "d", "e" }, 0);
const auto numberRow = qw::Setting::number ("n", "N", -100.0f, 100.0f, 0.0f, "dB");

// A toggle is on only above 0.5, so exactly half is off. Choices round halves to the even index:
// both 1.5 and 2.5 give 2. Numbers are widened without rounding, hence the expected (double)
// -14.3f, which differs from the literal -14.3. A whole number such as 3 stays a double.
INSTANTIATE_TEST_SUITE_P (PageMessages, PageValues,
                          testing::Values (KindCase { "toggle_half_is_off", toggleRow, 0.5f, false },
                                           KindCase { "toggle_above_half_is_on", toggleRow, 0.51f, true },
                                           KindCase { "toggle_zero", toggleRow, 0.0f, false },
                                           KindCase { "choice_1_5_to_2", choiceRow, 1.5f, 2 },
                                           KindCase { "choice_2_5_to_2", choiceRow, 2.5f, 2 },
                                           KindCase { "choice_0_5_to_0", choiceRow, 0.5f, 0 },
                                           KindCase { "choice_3_5_to_4", choiceRow, 3.5f, 4 },
                                           KindCase { "choice_2_6_to_3", choiceRow, 2.6f, 3 },
                                           KindCase { "number_unrounded", numberRow, -14.3f, (double) -14.3f },
                                           KindCase { "number_whole", numberRow, 3.0f, 3.0 }),
                          [] (const testing::TestParamInfo<KindCase>& test) { return std::string (test.param.name); });
} // namespace
