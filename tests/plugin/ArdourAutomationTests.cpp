#include "ArdourSession.h"
#include "Artefacts.h"
#include "HostedPlugin.h"
#include "Lv2Direct.h"
#include "PageOnScreen.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

constexpr double rate = 48000.0;
// The track is silent for its first quarter second (the region's start trimmed), so the cycles
// Ardour runs before it has lined the track up with the plug-in's latency play silence.
constexpr int cycle = 1024, stepAt = 96000, silentStart = 12000;
const char* const recordingDevice = "Pink Noise";

// A stereo track named Voice holding a few seconds of the silent engine's pink noise recorded, with
// the plug-in on it, in a new session at 48 kHz; PLUGIN stands for the plug-in's identity and
// type, AUTOMATION for what the test adds.
const char* const recordedTrackScript = R"lua(
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (be)
assert (be:set_device_name ("RECORDING_DEVICE") == 0)
local session = create_session (os.getenv ("QW_SESSION_FOLDER"), "deess", 48000)
assert (session)
local track = session:new_audio_track (2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
session:maybe_enable_record (false)
session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (4500000)
session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep (1000000)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
for r in track:playlist ():region_list ():iter () do
  local ar = r:to_audioregion ()
  ar:set_fade_in_active (false)
  ar:set_fade_out_active (false)
  r:trim_front (Temporal.timepos_t (SILENT_START))
end
local plugin = ARDOUR.LuaAPI.new_plugin_with_time_domain (session, PLUGIN, Temporal.TimeDomain.AudioTime, "")
assert (not plugin:isnil ())
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0)
AUTOMATION
session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
)lua";

// The Threshold lane: -14 dB up to two seconds, -40 dB from the sample after, in Play.
const char* const thresholdStep = R"lua(
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (plugin, 4)
assert (pd.label == "Threshold")
cl:add (Temporal.timepos_t (95999), -14, false, false)
cl:add (Temporal.timepos_t (96000), -40, false, false)
local ac = plugin:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 10), false)
ac:set_automation_state (ARDOUR.AutoState.Play)
)lua";

// The LV2 by its URI, or the VST3 by its component's identity.
const char* const lv2Plugin = R"lua(os.getenv ("QW_PLUGIN_URI"), ARDOUR.PluginType.LV2)lua";
const char* const vst3Plugin = R"lua("ABCDEF019182FAEB5172727756646778", ARDOUR.PluginType.VST3)lua";

juce::String recordedTrack (const juce::String& automation, const juce::String& plugin = lv2Plugin)
{
    return juce::String (recordedTrackScript)
        .replace ("SILENT_START", juce::String (silentStart))
        .replace ("PLUGIN", plugin)
        .replace ("AUTOMATION", automation)
        .replace ("RECORDING_DEVICE", recordingDevice);
}

// The VST3's Threshold lane (its first parameter after Frequency), in the host's 0...1 positions
// of the -60...0 dB range: BEFORE up to two seconds, AFTER from the sample after, in Play.
const char* const vst3ThresholdStep = R"lua(
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (plugin, 1)
assert (pd.label == "Threshold")
cl:add (Temporal.timepos_t (95999), BEFORE, false, false)
cl:add (Temporal.timepos_t (96000), AFTER, false, false)
local ac = plugin:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 1), false)
ac:set_automation_state (ARDOUR.AutoState.Play)
)lua";

// A Threshold lane in Touch, holding -14 dB until a touch writes over it.
const char* const thresholdTouch = R"lua(
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (plugin, 4)
assert (pd.label == "Threshold")
cl:add (Temporal.timepos_t (0), -14, false, false)
local ac = plugin:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 10), false)
ac:set_automation_state (ARDOUR.AutoState.Touch)
)lua";

// The blocks Ardour ran the plug-in in, as a comparison of its export with every nearby schedule
// found them: cycles of 1024 from the session's start, the track read ahead by the plug-in's
// latency (so the first cycle is that much short), and a cycle split where the automation lands,
// which is that much late in the plug-in's input so that the output has the step at its time.
std::vector<int> ardourBlocks (int total, int latency, int split)
{
    std::vector<int> cuts { split, total };
    for (int b = latency; b < total; b += cycle)
        if (b > 0)
            cuts.push_back (b);
    std::sort (cuts.begin(), cuts.end());
    std::vector<int> lengths;
    int at = 0;
    for (const auto cut : cuts)
        if (cut > at)
        {
            lengths.push_back (cut - at);
            at = cut;
        }
    return lengths;
}

// Ardour's exporter on the session, as 32-bit float: the export, or an empty Audio.
Audio exported (const juce::File& home, const juce::File& sessionFolder, juce::String& log)
{
    const auto file = home.getChildFile ("export.wav");
    juce::StringArray command { "env", "HOME=" + home.getFullPathName() };
    command.addArray (ardourPluginPaths());
    command.addArray (
        { QW_ARDOUR_EXPORT, "-b", "float", "-o", file.getFullPathName(), sessionFolder.getFullPathName(), "deess" });
    const auto run = runProgram (command, 120000);
    log = run.output;
    return run.finished && run.code == 0 ? readAudio (file) : Audio {};
}

// The plug-in's latency, as its port reports it once it has run.
int pluginLatency()
{
    Lv2Direct probe;
    if (! probe.instantiate (rate, {}))
        return 0;
    juce::AudioBuffer<float> silence (2, cycle);
    silence.clear();
    probe.process (silence, cycle);
    return (int) probe.latencyPort();
}

// What the track played into the plug-in: the recording, one file a channel, silent up to the
// region's trimmed start, and the plug-in's latency of silence after the export's length.
juce::AudioBuffer<float> recordedInput (const juce::File& sessionFolder, int length, int latency)
{
    const auto files = sessionFolder.getChildFile ("interchange/session/audiofiles");
    const auto left = readAudio (files.getChildFile ("Take1_Voice-1%L.wav"));
    const auto right = readAudio (files.getChildFile ("Take1_Voice-1%R.wav"));
    if (left.samples.getNumSamples() < length || right.samples.getNumSamples() < length)
        return {};
    juce::AudioBuffer<float> input (2, length + latency);
    input.clear();
    input.copyFrom (0, silentStart, left.samples, 0, silentStart, length - silentStart);
    input.copyFrom (1, silentStart, right.samples, 0, silentStart, length - silentStart);
    return input;
}

// The largest difference between an export and the plug-in's own output, its latency compensated.
float largestDifferenceFromExport (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& played,
                                   int latency)
{
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (output.getSample (c, i) - played.getSample (c, i + latency)));
    return largest;
}

// A session exported, what its track played into the plug-in and the plug-in's latency; or why
// there is none.
struct ExportedTrack
{
    juce::String failure;
    juce::AudioBuffer<float> output, input;
    int latency = 0;
};

ExportedTrack exportedTrack (const juce::File& home, const juce::File& sessionFolder)
{
    ExportedTrack track;
    juce::String log;
    const auto output = exported (home, sessionFolder, log);
    const auto length = output.samples.getNumSamples();
    track.latency = pluginLatency();
    if (output.samples.getNumChannels() != 2)
        track.failure = "no stereo export: " + log;
    else if (length <= stepAt + (int) rate)
        track.failure = "the export ends before the step has played a second";
    else if (track.latency <= 0)
        track.failure = "the plug-in reports no latency";
    else
    {
        track.output = output.samples;
        track.input = recordedInput (sessionFolder, length, track.latency);
        if (track.input.getNumSamples() != length + track.latency)
            track.failure = "the track's recording is not there";
    }
    return track;
}

// The export is the plug-in's output with the step, its latency compensated; the step is heard
// from its sample on: the plug-in without it plays the same before and something else after.
void expectTheStepAtItsSample (const ExportedTrack& track, const juce::AudioBuffer<float>& stepped,
                               const juce::AudioBuffer<float>& flat)
{
    float beforeTheStep = 0.0f, fromTheStep = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.output.getNumSamples(); ++i)
        {
            auto& part = i < stepAt ? beforeTheStep : fromTheStep;
            part = juce::jmax (
                part, std::abs (stepped.getSample (c, i + track.latency) - flat.getSample (c, i + track.latency)));
        }
    EXPECT_LE (largestDifferenceFromExport (track.output, stepped, track.latency), 1.0e-6f);
    EXPECT_EQ (beforeTheStep, 0.0f);
    EXPECT_GT (fromTheStep, 0.01f);
}

/*  The LV2 in Ardour with an automation lane on Threshold playing: Ardour's Lua interpreter
    records a few seconds of its silent engine's pink noise on a track, puts the plug-in on it and
    writes the lane, -14 dB up to two seconds and -40 dB from the sample after, in Play; Ardour's
    exporter renders the session. The export is what the plug-in, run in the test's process on the
    recorded noise in the blocks Ardour ran, with the step at that sample, plays. */
TEST (ArdourLv2Automation, PlaysAThresholdStepAtItsSample)
{
    ScratchFolder scratch;
    const auto home = scratch.file ("home");
    ASSERT_TRUE (prepareArdourHome (home));
    const auto sessionFolder = scratch.file ("session");
    const auto made = runArdourLua (home, recordedTrack (thresholdStep), sessionFolder);
    ASSERT_TRUE (made.finished && made.code == 0) << made.output;
    const auto track = exportedTrack (home, sessionFolder);
    ASSERT_EQ (track.failure, "");
    const auto& input = track.input;
    const auto latency = track.latency;

    Lv2Direct plugin, unstepped;
    ASSERT_TRUE (plugin.instantiate (rate, {}) && unstepped.instantiate (rate, {}))
        << plugin.openError() << plugin.instantiateMessages();
    const auto split = stepAt + latency;
    const auto blocks = ardourBlocks (input.getNumSamples(), latency, split);
    const auto played = plugin.process (input, blocks,
                                        [&] (int start, const std::function<void()>& run)
                                        {
                                            plugin.control (lv2port::thr) = start >= split ? -40.0f : -14.0f;
                                            run();
                                        });
    expectTheStepAtItsSample (track, played, unstepped.process (input, blocks));
}

/*  The same step on the VST3: Ardour sends it as points inside the cycle it falls in, on either
    side of its sample (and every cycle the lane's value at the cycle's start and end). The export
    is what the VST3, run in the test's process in the blocks the LV2 ran, cut where the step
    lands, with the step at that sample, plays; a plug-in that took a cycle's last point for the
    whole cycle would be heard stepping a part of a cycle early. */
class ArdourVst3Automation : public testing::Test
{
protected:
    static void TearDownTestSuite() { PluginHost::releaseAll(); }
};

TEST_F (ArdourVst3Automation, PlaysAThresholdStepAtItsSample)
{
    ScratchFolder scratch;
    const auto home = scratch.file ("home");
    ASSERT_TRUE (prepareArdourHome (home, recordingDevice));
    ASSERT_EQ (scanTheVst3ForArdour (home), "");
    // The lane's values as the host's positions, written so that they read back as the same
    // single-precision numbers.
    const auto position = [] (double db) { return (float) ((db + 60.0) / 60.0); };
    const auto before = position (-14.0), after = position (-40.0);
    const auto lane = juce::String (vst3ThresholdStep)
                          .replace ("BEFORE", juce::String::formatted ("%.9g", (double) before))
                          .replace ("AFTER", juce::String::formatted ("%.9g", (double) after));
    const auto sessionFolder = scratch.file ("session");
    const auto made = runArdourLua (home, recordedTrack (lane, vst3Plugin), sessionFolder);
    ASSERT_TRUE (made.finished && made.code == 0) << made.output;
    const auto track = exportedTrack (home, sessionFolder);
    ASSERT_EQ (track.failure, "");
    const auto& input = track.input;

    const auto split = stepAt + track.latency;
    const auto blocks = ardourBlocks (input.getNumSamples(), track.latency, split);
    const auto played = [&] (bool stepped)
    {
        auto plugin = PluginHost::of (Format::vst3).create (rate, cycle);
        juce::AudioBuffer<float> audio (input);
        if (plugin == nullptr)
            return juce::AudioBuffer<float> {};
        plugin->prepareToPlay (rate, cycle);
        auto& threshold = *plugin->getParameters()[1];
        juce::MidiBuffer midi;
        int start = 0;
        for (const auto block : blocks)
        {
            threshold.setValue (stepped && start >= split ? after : before);
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, block);
            plugin->processBlock (view, midi);
            start += block;
        }
        return audio;
    };
    const auto stepped = played (true), flat = played (false);
    ASSERT_EQ (stepped.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (flat.getNumSamples(), input.getNumSamples());
    expectTheStepAtItsSample (track, stepped, flat);
}
// The plug-in's processor in a saved session; nullptr when there is none.
const juce::XmlElement* pluginProcessor (const juce::XmlElement& session)
{
    if (auto* routes = session.getChildByName ("Routes"))
        for (auto* route : routes->getChildWithTagNameIterator ("Route"))
            for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
                if (processor->getStringAttribute ("unique-id") == lv2Uri())
                    return processor;
    return nullptr;
}

// A control of the plug-in's as a saved session holds it, by its port's symbol; NaN when there is
// none.
float savedControl (const juce::File& sessionFile, const juce::String& symbol)
{
    if (const auto session = juce::parseXML (sessionFile))
        if (const auto* processor = pluginProcessor (*session))
            for (auto* control : processor->getChildWithTagNameIterator ("Controllable"))
                if (control->getStringAttribute ("symbol") == symbol)
                    return (float) control->getDoubleAttribute ("value");
    return std::numeric_limits<float>::quiet_NaN();
}

/*  Ardour opened on a session of the recorded track whose plug-in window was saved open, under
    Xvfb, once the page inside the window has loaded; the page fills the window below Ardour's bar.
    The whole program is stopped when it goes. */
class ArdourWithPage
{
public:
    ArdourWithPage (const XSession& display, const juce::File& home, const juce::File& sessionFileIn,
                    const juce::File& logIn)
        : x (display)
        , sessionFile (sessionFileIn)
        , log (logIn)
        , ardour (juce::File (QW_ARDOUR), home, log, { "-a", "-n", sessionFile.getFullPathName() }, environment())
    {
        const auto title = "Voice: Verdigo Deess Lite (by Quarrow) [LV2]";
        const auto end = std::chrono::steady_clock::now() + 60s;
        auto found = x.findWindow (ardour.processId(), title);
        while (
            ! (found && x.showsAnotherProcessInside (found->id, ardour.processId())
               && showsLoadedPage (x.pixels (found->x, found->y + found->height - pageHeight, pageWidth, pageHeight)))
            && std::chrono::steady_clock::now() < end && ! ardour.waitForExit (200ms))
            found = x.findWindow (ardour.processId(), title);
        if (found
            && showsLoadedPage (x.pixels (found->x, found->y + found->height - pageHeight, pageWidth, pageHeight)))
            window = found;
    }

    bool isOpen() const noexcept { return window.has_value(); }
    juce::String output() const { return log.loadFileAsString(); }

    // A point of the page, and of Ardour's bar above it, on the screen.
    int pageX (int x0) const { return window->x + x0; }
    int pageY (int y0) const { return window->y + window->height - pageHeight + y0; }
    int barY() const { return window->y + (window->height - pageHeight) / 2; }

    // The page's pixels in a square around one of its points.
    std::vector<std::uint32_t> around (int x0, int y0, int half = 30) const
    {
        return x.pixels (pageX (x0) - half, pageY (y0) - half, 2 * half, 2 * half);
    }

    // Saved as a user saves (Ctrl+S), the pointer on Ardour's editor beside the plug-in's window,
    // pressed again as a user would when a busy program missed the keys: waits until the session
    // file is written again and shows what the test waits for (or a while has passed); whether
    // it was written.
    template <typename Saved>
    bool save (Saved&& saved) const
    {
        const auto was = sessionFile.getLastModificationTime();
        const auto written = [&] { return sessionFile.getLastModificationTime() != was; };
        for (int attempt = 0; attempt < 4 && ! written(); ++attempt)
        {
            pressKeys (window->x + window->width + 100, window->y + 200, { XK_Control_L, XK_s });
            for (const auto end = std::chrono::steady_clock::now() + 5s;
                 ! written() && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for (200ms);
        }
        for (const auto end = std::chrono::steady_clock::now() + 15s;
             written() && ! saved() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for (200ms);
        return written();
    }

private:
    static juce::StringPairArray environment()
    {
        juce::StringPairArray variables;
        variables.set ("LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName());
        return variables;
    }

    const XSession& x;
    juce::File sessionFile, log;
    ProgramRun ardour;
    std::optional<WindowPlace> window;
};

// Waits for the area to look as one capture rather than another: closer to it by far.
template <typename Capture>
bool comesToLook (Capture&& capture, const std::vector<std::uint32_t>& like, const std::vector<std::uint32_t>& unlike)
{
    const auto looks = [&] (const std::vector<std::uint32_t>& area)
    { return changedPixels (like, area) * 4 < changedPixels (unlike, area); };
    auto area = capture();
    for (const auto end = std::chrono::steady_clock::now() + 10s;
         ! looks (area) && std::chrono::steady_clock::now() < end;)
    {
        std::this_thread::sleep_for (100ms);
        area = capture();
    }
    return looks (area);
}

// A session of the recorded track with the plug-in's window saved open, in a prepared HOME.
struct WindowSession
{
    explicit WindowSession (const juce::String& automation)
    {
        made = prepareArdourHome (home, recordingDevice) ? runArdourLua (home, recordedTrack (automation), folder)
                                                         : ProgramResult {};
        if (made.finished && made.code == 0)
            failure = openThePluginWindowIn (file);
        else
            failure = "the session was not made: " + made.output;
    }

    ScratchFolder scratch;
    juce::File home = scratch.file ("home"), folder = scratch.file ("session"),
               file = folder.getChildFile ("deess.ardour");
    ProgramResult made;
    juce::String failure;
};

/*  A knob moved in the LV2's page in Ardour, on a track with no lane: Ardour's control takes it
    (its session, saved with Ctrl+S, holds it), the export plays it, and the session opened again
    shows the knob where it was left. */
TEST (ArdourLv2Window, APageMoveIsHeardShownInArdoursControlAndRecalled)
{
    WindowSession session ("");
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());

    std::vector<std::uint32_t> before, moved;
    float threshold = std::numeric_limits<float>::quiet_NaN();
    {
        ArdourWithPage ardour (x, session.home, session.file, session.scratch.file ("ardour.log"));
        ASSERT_TRUE (ardour.isOpen()) << ardour.output();
        const auto knob = [&] { return ardour.around (thresholdKnobX, knobsY); };
        before = knob();
        dragDown (ardour.pageX (thresholdKnobX), ardour.pageY (knobsY), 200);
        for (const auto end = std::chrono::steady_clock::now() + 5s;
             changedPixels (before, knob()) <= 100 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for (100ms);
        moved = knob();
        ASSERT_GT (changedPixels (before, moved), 100);
        ASSERT_TRUE (ardour.save ([&] { return savedControl (session.file, "thr") < -55.0f; }));
        threshold = savedControl (session.file, "thr");
    }
    ASSERT_LT (threshold, -55.0f) << "Ardour's control did not take the page's move";

    // Heard: the export is the plug-in at that Threshold.
    juce::String log;
    const auto output = exported (session.home, session.folder, log);
    ASSERT_EQ (output.samples.getNumChannels(), 2) << log;
    const auto latency = pluginLatency();
    ASSERT_GT (latency, 0);
    const auto input = recordedInput (session.folder, output.samples.getNumSamples(), latency);
    ASSERT_GT (input.getNumSamples(), 0);
    Lv2Direct plugin;
    ASSERT_TRUE (plugin.instantiate (rate, {}));
    plugin.control (lv2port::thr) = threshold;
    const auto played = plugin.process (input, ardourBlocks (input.getNumSamples(), latency, input.getNumSamples()));
    EXPECT_LE (largestDifferenceFromExport (output.samples, played, latency), 1.0e-6f);

    // Recalled: opened again, the page shows the knob as the drag left it.
    ArdourWithPage again (x, session.home, session.file, session.scratch.file ("again.log"));
    ASSERT_TRUE (again.isOpen()) << again.output();
    EXPECT_TRUE (comesToLook ([&] { return again.around (thresholdKnobX, knobsY); }, moved, before));
}

/*  A knob moved in the page while the Threshold lane plays (in Play, the transport standing at its
    start, where the lane says -14 dB): Ardour does not take the write, so within a quarter of a
    second of the last one the plug-in goes back to the lane's value and the knob with it; Ardour's
    control keeps the lane's value. */
TEST (ArdourLv2Window, APageMoveWhileTheLanePlaysGivesWayToIt)
{
    WindowSession session (thresholdStep);
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());
    ArdourWithPage ardour (x, session.home, session.file, session.scratch.file ("ardour.log"));
    ASSERT_TRUE (ardour.isOpen()) << ardour.output();
    const auto knob = [&] { return ardour.around (thresholdKnobX, knobsY); };
    const auto before = knob();

    // While the drag lasts the page shows its own value.
    std::atomic<bool> released { false };
    std::thread hand ([&] { dragDown (ardour.pageX (thresholdKnobX), ardour.pageY (knobsY), 200, 1, &released); });
    std::vector<std::uint32_t> moved;
    while (! released)
    {
        const auto area = knob();
        if (changedPixels (before, area) > changedPixels (before, moved))
            moved = area;
        std::this_thread::sleep_for (20ms);
    }
    hand.join();
    ASSERT_GT (changedPixels (before, moved), 100) << "the page never showed the drag";

    EXPECT_TRUE (comesToLook (knob, before, moved));
    ASSERT_TRUE (ardour.save ([] { return true; }));
    EXPECT_NEAR (savedControl (session.file, "thr"), -14.0f, 1.0e-3f);
}

/*  The page's power button and Ardour's own bypass of the plug-in (the lv2:enabled port, which
    Ardour takes as its bypass) agree both ways: the button switches Ardour's control, and Ardour's
    bypass button in the window's bar switches the page's. */
TEST (ArdourLv2Window, ThePowerButtonAndArdoursBypassAgree)
{
    constexpr int powerX = 770, powerY = 32; // the page's power button
    constexpr int ardourBypassX = 831;       // Ardour's bypass button in its bar
    WindowSession session ("");
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());
    ArdourWithPage ardour (x, session.home, session.file, session.scratch.file ("ardour.log"));
    ASSERT_TRUE (ardour.isOpen()) << ardour.output();
    const auto power = [&] { return ardour.around (powerX, powerY, 16); };
    const auto on = power();

    // The page's button off: Ardour's control follows.
    click (ardour.pageX (powerX), ardour.pageY (powerY));
    std::vector<std::uint32_t> off;
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         changedPixels (on, off = power()) <= 50 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for (100ms);
    ASSERT_GT (changedPixels (on, off), 50) << "the power button did not change";
    ASSERT_TRUE (ardour.save ([&] { return savedControl (session.file, "enabled") == 0.0f; }));
    EXPECT_EQ (savedControl (session.file, "enabled"), 0.0f);

    // And on again.
    click (ardour.pageX (powerX), ardour.pageY (powerY));
    EXPECT_TRUE (comesToLook (power, on, off));
    ASSERT_TRUE (ardour.save ([&] { return savedControl (session.file, "enabled") == 1.0f; }));
    EXPECT_EQ (savedControl (session.file, "enabled"), 1.0f);

    // Ardour's bypass: the page's button goes off.
    click (ardour.pageX (ardourBypassX), ardour.barY());
    EXPECT_TRUE (comesToLook (power, off, on));
    ASSERT_TRUE (ardour.save ([&] { return savedControl (session.file, "enabled") == 0.0f; }));
    EXPECT_EQ (savedControl (session.file, "enabled"), 0.0f);
}

// The Threshold lane's events as a saved session holds them, in time order: the values alone.
std::vector<float> savedThresholdLane (const juce::File& sessionFile)
{
    std::vector<float> values;
    const auto session = juce::parseXML (sessionFile);
    const auto* processor = session != nullptr ? pluginProcessor (*session) : nullptr;
    const auto* automation = processor != nullptr ? processor->getChildByName ("Automation") : nullptr;
    if (automation == nullptr)
        return values;
    for (auto* list : automation->getChildWithTagNameIterator ("AutomationList"))
        if (auto* events = list->getChildByName ("events");
            events != nullptr && list->getStringAttribute ("automation-id") == "parameter-10")
            for (const auto& line : juce::StringArray::fromLines (events->getAllSubText()))
                if (line.trim().isNotEmpty())
                    values.push_back (line.fromFirstOccurrenceOf (" ", false, false).getFloatValue());
    return values;
}

/*  A drag of the page's Threshold knob while the lane records in Touch, the transport rolling:
    the lane's events span the drag's values, from the lane's -14 dB down to the bottom of the
    range, in one gesture (no return to the lane's value in the middle). */
TEST (ArdourLv2Window, ADragInTouchIsRecordedAsOneGesture)
{
    WindowSession session (thresholdTouch);
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());
    ArdourWithPage ardour (x, session.home, session.file, session.scratch.file ("ardour.log"));
    ASSERT_TRUE (ardour.isOpen()) << ardour.output();

    const auto roll = [&] { pressKeys (ardour.pageX (pageWidth + 100), ardour.barY() + 200, { XK_space }); };
    roll();
    std::this_thread::sleep_for (500ms);
    dragDown (ardour.pageX (thresholdKnobX), ardour.pageY (knobsY), 200);
    std::this_thread::sleep_for (500ms);
    roll();
    std::this_thread::sleep_for (500ms);
    ASSERT_TRUE (ardour.save ([&] { return savedThresholdLane (session.file).size() > 2; }));

    const auto lane = savedThresholdLane (session.file);
    ASSERT_GT (lane.size(), 2u);
    const auto lowest = std::min_element (lane.begin(), lane.end());
    EXPECT_LT (*lowest, -55.0f);
    // From the first event below the lane's value to the lowest, only going down.
    auto first = std::find_if (lane.begin(), lane.end(), [] (float v) { return v < -14.5f; });
    ASSERT_NE (first, lane.end());
    for (auto it = first; it != lowest; ++it)
        EXPECT_GE (*it, *(it + 1) - 1.0e-3f) << "event " << (it - lane.begin()) << " of " << lane.size();
    EXPECT_GE (lowest - first, 3) << "too few events for the drag";
}
} // namespace
