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
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

constexpr double rate = 48000.0;
// Ardour fades a track in where its transport starts, in an export too: the first 256 samples are
// silent (with the plug-in on the track, its latency more: 352), then a gain rises smoothly to
// within 10^-7 of one by about 4350 samples. That curve is Ardour's own, which the plug-in run in
// the test's process cannot follow, so the track is silent for its first quarter second (the
// region's start trimmed): the fade meets only silence, and the export is compared with the
// plug-in's output from its first sample on.
constexpr int cycle = 1024, stepAt = 96000, silentStart = 12000;
const char* const recordingDevice = "Pink Noise";

// A stereo track named Voice holding a few seconds of the silent engine's pink noise recorded, with
// the plug-in on it, in a new session at 48 kHz; PLUGIN stands for the plug-in's identity and
// type.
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
session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
)lua";

// Such a session opened again and saved with AUTOMATION, what the test adds to the plug-in, on the
// engine's device it was made on (Ardour asks about another when it opens the session).
const char* const automationScript = R"lua(
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (be)
assert (be:set_device_name ("RECORDING_DEVICE") == 0)
local session = load_session (os.getenv ("QW_SESSION_FOLDER"), "deess")
assert (session)
local plugin = session:route_by_name ("Voice"):nth_plugin (0)
assert (not plugin:isnil ())
AUTOMATION
session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
)lua";

// The LV2 by its URI, or the VST3 by its component's identity.
const char* const lv2Plugin = R"lua(os.getenv ("QW_PLUGIN_URI"), ARDOUR.PluginType.LV2)lua";
const char* const vst3Plugin = R"lua("ABCDEF019182FAEB5172727756646778", ARDOUR.PluginType.VST3)lua";

// How Ardour names and holds the plug-in in each format: the Lua arguments that make it, the
// identity its processor has in a session, its window's title, the Threshold lane's index in Lua's
// list of the plug-in's parameters and its parameter number, and its controls in a saved session
// (found by the attribute named, the LV2's by port symbol, the VST3's by name). The LV2's controls
// hold the plug-in's own values; the VST3's the host's 0...1 positions, Threshold's of -60...0 dB,
// and its Bypass is 1 when bypassed where the LV2's enabled is 0.
struct DawFormat
{
    const char* plugin;
    juce::String uniqueId;
    const char* windowTitle;
    int thresholdIndex, thresholdParameter;
    const char *controlKey, *threshold, *bypass;
    float bypassed;
    bool positions;

    // A Threshold in dB as the host holds it, and back.
    float hostValue (double db) const { return positions ? (float) ((db + 60.0) / 60.0) : (float) db; }
    float decibels (float host) const { return positions ? host * 60.0f - 60.0f : host; }
};

const DawFormat& daw (Format format)
{
    static const DawFormat lv2 { lv2Plugin, lv2Uri(),  "Voice: Verdigo Deess Lite (by Quarrow) [LV2]",
                                 4,         10,        "symbol",
                                 "thr",     "enabled", 0.0f,
                                 false };
    static const DawFormat vst3 { vst3Plugin,
                                  "ABCDEF019182FAEB5172727756646778",
                                  "Voice: Verdigo Deess Lite (by Quarrow) [VST3]",
                                  1,
                                  1,
                                  "name",
                                  "Threshold",
                                  "Bypass",
                                  1.0f,
                                  true };
    return format == Format::lv2 ? lv2 : vst3;
}

juce::String recordedTrack (Format format)
{
    return juce::String (recordedTrackScript)
        .replace ("SILENT_START", juce::String (silentStart))
        .replace ("PLUGIN", daw (format).plugin)
        .replace ("RECORDING_DEVICE", recordingDevice);
}

// A Threshold lane in an automation state of Ardour's ("Play", "Touch", "Write"), with points
// (sample, dB) in order.
juce::String thresholdLane (Format format, const juce::String& state, const std::vector<std::pair<int, double>>& points)
{
    const auto& f = daw (format);
    juce::String lua;
    lua << "local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (plugin, " << f.thresholdIndex << ")\n"
        << "assert (pd.label == \"Threshold\")\n";
    // Each value written so that the lane reads back as the same single-precision number.
    for (const auto& [at, db] : points)
        lua << "cl:add (Temporal.timepos_t (" << at << "), "
            << juce::String::formatted ("%.9g", (double) f.hostValue (db)) << ", false, false)\n";
    lua << "local ac = plugin:to_automatable ():automation_control (Evoral.Parameter "
           "(ARDOUR.AutomationType.PluginAutomation, 0, "
        << f.thresholdParameter << "), false)\n"
        << "ac:set_automation_state (ARDOUR.AutoState." << state << ")\n";
    return lua;
}

// -14 dB up to two seconds, -40 dB from the sample after.
juce::String thresholdStep (Format format)
{
    return thresholdLane (format, "Play", { { stepAt - 1, -14.0 }, { stepAt, -40.0 } });
}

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

// The plug-in run in the test's process on a track's input in the blocks given, its Threshold set
// before each block to the host's value the function gives for the block's first sample; empty
// when it cannot be made.
juce::AudioBuffer<float> playedInProcess (Format format, const juce::AudioBuffer<float>& input,
                                          const std::vector<int>& blocks, const std::function<float (int)>& threshold)
{
    if (format == Format::lv2)
    {
        Lv2Direct plugin;
        if (! plugin.instantiate (rate, {}))
            return {};
        return plugin.process (input, blocks,
                               [&] (int start, const std::function<void()>& run)
                               {
                                   plugin.control (lv2port::thr) = threshold (start);
                                   run();
                               });
    }
    auto plugin = PluginHost::of (format).create (rate, cycle);
    if (plugin == nullptr)
        return {};
    plugin->prepareToPlay (rate, cycle);
    auto& parameter = *plugin->getParameters()[1];
    juce::AudioBuffer<float> audio (input);
    juce::MidiBuffer midi;
    int start = 0;
    for (const auto block : blocks)
    {
        parameter.setValue (threshold (start));
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, block);
        plugin->processBlock (view, midi);
        start += block;
    }
    return audio;
}

// Ardour's settings in a HOME where its programs find the plug-in in a format (the VST3 scanned
// for them); empty, or why not.
juce::String prepareArdourHomeFor (Format format, const juce::File& home)
{
    if (! prepareArdourHome (home, recordingDevice))
        return "Ardour's settings cannot be written";
    return format == Format::vst3 ? scanTheVst3ForArdour (home) : juce::String();
}

// The session of the recorded track with the plug-in on it in a format, made once for the test
// program, as the recording takes seconds of Ardour's transport: each test works on a copy.
struct RecordedTrack
{
    explicit RecordedTrack (Format format)
    {
        failure = prepareArdourHomeFor (format, home);
        if (failure.isNotEmpty())
            return;
        const auto made = runArdourLua (home, recordedTrack (format), folder);
        if (! (made.finished && made.code == 0))
            failure = "the session was not made: " + made.output;
    }

    ScratchFolder scratch;
    juce::File home = scratch.file ("home"), folder = scratch.file ("session");
    juce::String failure;
};

const RecordedTrack& recorded (Format format)
{
    static std::map<Format, std::unique_ptr<RecordedTrack>> made;
    auto& track = made[format];
    if (track == nullptr)
        track = std::make_unique<RecordedTrack> (format);
    return *track;
}

// A copy of that session, with the automation given added by Ardour's Lua interpreter, in a HOME
// of its own where Ardour's programs find the plug-in.
struct TrackSession
{
    TrackSession (Format format, const juce::String& automation)
    {
        const auto& track = recorded (format);
        failure = track.failure;
        if (failure.isEmpty())
            failure = prepareArdourHomeFor (format, home);
        if (failure.isEmpty() && ! track.folder.copyDirectoryTo (folder))
            failure = "the recorded session cannot be copied";
        if (failure.isNotEmpty() || automation.isEmpty())
            return;
        const auto made = runArdourLua (home,
                                        juce::String (automationScript)
                                            .replace ("AUTOMATION", automation)
                                            .replace ("RECORDING_DEVICE", recordingDevice),
                                        folder);
        if (! (made.finished && made.code == 0))
            failure = "the automation was not added: " + made.output;
    }

    ScratchFolder scratch;
    juce::File home = scratch.file ("home"), folder = scratch.file ("session"),
               file = folder.getChildFile ("deess.ardour");
    juce::String failure;
};

const char* formatName (Format format)
{
    return format == Format::lv2 ? "LV2" : "VST3";
}

const auto bothFormats = testing::Values (Format::lv2, Format::vst3);

std::string nameOf (const testing::TestParamInfo<Format>& format)
{
    return formatName (format.param);
}

class ArdourAutomation : public testing::TestWithParam<Format>
{
protected:
    static void TearDownTestSuite() { PluginHost::releaseAll(); }
};

/*  A Threshold lane playing: Ardour's Lua interpreter records a few seconds of its silent engine's
    pink noise on a track, puts the plug-in on it and writes the lane, -14 dB up to two seconds and
    -40 dB from the sample after, in Play; Ardour's exporter renders the session. The export is
    what the plug-in, run in the test's process on the recorded noise in the blocks Ardour ran, with
    the step at that sample, plays. Ardour cuts the LV2's cycle where the step lands; the VST3 it
    sends the step as points inside the cycle, on either side of its sample (and every cycle the
    lane's value at the cycle's start and end), so the VST3 run in the LV2's blocks is what it must
    play: one that took a cycle's last point for the whole cycle would be heard stepping a part of a
    cycle early. */
TEST_P (ArdourAutomation, PlaysAThresholdStepAtItsSample)
{
    const auto format = GetParam();
    const auto& f = daw (format);
    TrackSession session (format, thresholdStep (format));
    ASSERT_EQ (session.failure, "");
    const auto track = exportedTrack (session.home, session.folder);
    ASSERT_EQ (track.failure, "");

    const auto split = stepAt + track.latency;
    const auto blocks = ardourBlocks (track.input.getNumSamples(), track.latency, split);
    const auto stepped = playedInProcess (format, track.input, blocks,
                                          [&] (int start) { return f.hostValue (start >= split ? -40.0 : -14.0); });
    const auto flat = playedInProcess (format, track.input, blocks, [&] (int) { return f.hostValue (-14.0); });
    ASSERT_EQ (stepped.getNumSamples(), track.input.getNumSamples());
    ASSERT_EQ (flat.getNumSamples(), track.input.getNumSamples());
    expectTheStepAtItsSample (track, stepped, flat);
}

INSTANTIATE_TEST_SUITE_P (Formats, ArdourAutomation, bothFormats, nameOf);

// The plug-in's processor in a saved session; nullptr when there is none.
const juce::XmlElement* pluginProcessor (Format format, const juce::XmlElement& session)
{
    if (auto* routes = session.getChildByName ("Routes"))
        for (auto* route : routes->getChildWithTagNameIterator ("Route"))
            for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
                if (processor->getStringAttribute ("unique-id") == daw (format).uniqueId)
                    return processor;
    return nullptr;
}

// A control of the plug-in's as a saved session holds it (the host's value), by the format's name
// for it; NaN when there is none.
float savedControl (Format format, const juce::File& sessionFile, const juce::String& name)
{
    if (const auto session = juce::parseXML (sessionFile))
        if (const auto* processor = pluginProcessor (format, *session))
            for (auto* control : processor->getChildWithTagNameIterator ("Controllable"))
                if (control->getStringAttribute (daw (format).controlKey) == name)
                    return (float) control->getDoubleAttribute ("value");
    return std::numeric_limits<float>::quiet_NaN();
}

float savedThreshold (Format format, const juce::File& sessionFile)
{
    const auto& f = daw (format);
    return f.decibels (savedControl (format, sessionFile, f.threshold));
}

/*  Ardour opened on a session of the recorded track whose plug-in window was saved open, under
    Xvfb, once the page inside the window has loaded; the page fills the window below Ardour's bar.
    The whole program is stopped when it goes. */
class ArdourWithPage
{
public:
    ArdourWithPage (Format format, const XSession& display, const juce::File& home, const juce::File& sessionFileIn,
                    const juce::File& logIn)
        : x (display)
        , sessionFile (sessionFileIn)
        , log (logIn)
        , ardour (juce::File (QW_ARDOUR), home, log, { "-a", "-n", sessionFile.getFullPathName() }, environment())
    {
        const auto title = daw (format).windowTitle;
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

    // The transport started or stopped as a user does, with the space bar on Ardour's editor
    // beside the plug-in's window.
    void startOrStop() const { pressKeys (window->x + window->width + 100, window->y + 200, { XK_space }); }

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
        for (const auto& path : ardourPluginPaths())
            variables.set (path.upToFirstOccurrenceOf ("=", false, false),
                           path.fromFirstOccurrenceOf ("=", false, false));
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

// A session of the recorded track with the plug-in's window saved open.
struct WindowSession : TrackSession
{
    WindowSession (Format format, const juce::String& automation) : TrackSession (format, automation)
    {
        if (failure.isEmpty())
            failure = openThePluginWindowIn (file, daw (format).uniqueId);
    }
};

// A drag of the page's Threshold knob, held by another hand while the page is watched: the knob's
// capture that differed most from the one before the drag.
std::vector<std::uint32_t> watchedDrag (const ArdourWithPage& ardour, const std::vector<std::uint32_t>& before)
{
    std::atomic<bool> released { false };
    std::thread hand ([&] { dragDown (ardour.pageX (thresholdKnobX), ardour.pageY (knobsY), 200, 1, &released); });
    std::vector<std::uint32_t> moved;
    while (! released)
    {
        const auto area = ardour.around (thresholdKnobX, knobsY);
        if (changedPixels (before, area) > changedPixels (before, moved))
            moved = area;
        std::this_thread::sleep_for (20ms);
    }
    hand.join();
    return moved;
}

class ArdourPage : public testing::TestWithParam<Format>
{
protected:
    static void TearDownTestSuite() { PluginHost::releaseAll(); }
};

/*  A knob moved in the page in Ardour, on a track with no lane: Ardour's control takes it (its
    session, saved with Ctrl+S, holds it), the export plays it, and the session opened again shows
    the knob where it was left. */
TEST_P (ArdourPage, APageMoveIsHeardShownInArdoursControlAndRecalled)
{
    const auto format = GetParam();
    WindowSession session (format, "");
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());

    std::vector<std::uint32_t> before, moved;
    {
        ArdourWithPage ardour (format, x, session.home, session.file, session.scratch.file ("ardour.log"));
        ASSERT_TRUE (ardour.isOpen()) << ardour.output();
        const auto knob = [&] { return ardour.around (thresholdKnobX, knobsY); };
        before = knob();
        dragDown (ardour.pageX (thresholdKnobX), ardour.pageY (knobsY), 200);
        for (const auto end = std::chrono::steady_clock::now() + 5s;
             changedPixels (before, knob()) <= 100 && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for (100ms);
        moved = knob();
        ASSERT_GT (changedPixels (before, moved), 100);
        ASSERT_TRUE (ardour.save ([&] { return savedThreshold (format, session.file) < -55.0f; }));
    }
    ASSERT_LT (savedThreshold (format, session.file), -55.0f) << "Ardour's control did not take the page's move";

    // Heard: the export is the plug-in at that Threshold.
    const auto threshold = savedControl (format, session.file, daw (format).threshold);
    const auto track = exportedTrack (session.home, session.folder);
    ASSERT_EQ (track.failure, "");
    const auto length = track.input.getNumSamples();
    const auto played = playedInProcess (format, track.input, ardourBlocks (length, track.latency, length),
                                         [&] (int) { return threshold; });
    ASSERT_EQ (played.getNumSamples(), length);
    EXPECT_LE (largestDifferenceFromExport (track.output, played, track.latency), 1.0e-6f);

    // Recalled: opened again, the page shows the knob as the drag left it.
    ArdourWithPage again (format, x, session.home, session.file, session.scratch.file ("again.log"));
    ASSERT_TRUE (again.isOpen()) << again.output();
    EXPECT_TRUE (comesToLook ([&] { return again.around (thresholdKnobX, knobsY); }, moved, before));
}

/*  The page's power button and Ardour's own bypass of the plug-in (the LV2's lv2:enabled port, the
    VST3's Bypass parameter, which Ardour takes as its bypass) agree both ways: the button switches
    Ardour's control, and Ardour's bypass button in the window's bar switches the page's. */
TEST_P (ArdourPage, ThePowerButtonAndArdoursBypassAgree)
{
    constexpr int powerX = 770, powerY = 32; // the page's power button
    constexpr int ardourBypassX = 831;       // Ardour's bypass button in its bar
    const auto format = GetParam();
    const auto& f = daw (format);
    WindowSession session (format, "");
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());
    ArdourWithPage ardour (format, x, session.home, session.file, session.scratch.file ("ardour.log"));
    ASSERT_TRUE (ardour.isOpen()) << ardour.output();
    const auto power = [&] { return ardour.around (powerX, powerY, 16); };
    const auto on = power();
    const auto bypassed = [&] { return savedControl (format, session.file, f.bypass) == f.bypassed; };
    const auto playing = [&] { return savedControl (format, session.file, f.bypass) == 1.0f - f.bypassed; };

    // The page's button off: Ardour's control follows.
    click (ardour.pageX (powerX), ardour.pageY (powerY));
    std::vector<std::uint32_t> off;
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         changedPixels (on, off = power()) <= 50 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for (100ms);
    ASSERT_GT (changedPixels (on, off), 50) << "the power button did not change";
    ASSERT_TRUE (ardour.save (bypassed));
    EXPECT_TRUE (bypassed());

    // And on again.
    click (ardour.pageX (powerX), ardour.pageY (powerY));
    EXPECT_TRUE (comesToLook (power, on, off));
    ASSERT_TRUE (ardour.save (playing));
    EXPECT_TRUE (playing());

    // Ardour's bypass: the page's button goes off.
    click (ardour.pageX (ardourBypassX), ardour.barY());
    EXPECT_TRUE (comesToLook (power, off, on));
    ASSERT_TRUE (ardour.save (bypassed));
    EXPECT_TRUE (bypassed());
}

INSTANTIATE_TEST_SUITE_P (Formats, ArdourPage, bothFormats, nameOf);

// A case of a lane against the page: the format, and whether the transport rolls.
struct LaneCase
{
    Format format;
    bool rolling;
};

void PrintTo (const LaneCase& c, std::ostream* out)
{
    *out << formatName (c.format) << (c.rolling ? ", the transport rolling" : ", the transport standing");
}

class ArdourPageAgainstALane : public testing::TestWithParam<LaneCase>
{
protected:
    static void TearDownTestSuite() { PluginHost::releaseAll(); }
};

/*  A knob moved in the page while a Threshold lane plays (in Play, at -14 dB throughout), the
    transport standing at the session's start or rolling: Ardour does not take the page's value,
    and plays the lane's to the plug-in (the LV2's port every cycle, the VST3's parameter as points
    every cycle), so the plug-in goes back to the lane's value and the knob with it (the LV2 a
    quarter of a second of blocks after the page's last write). Ardour's control keeps the lane's
    value, and the session, saved, plays the lane's value in the export. */
TEST_P (ArdourPageAgainstALane, APageMoveGivesWayToThePlayingLane)
{
    const auto format = GetParam().format;
    const auto rolling = GetParam().rolling;
    WindowSession session (format, thresholdLane (format, "Play", { { 0, -14.0 } }));
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());
    {
        ArdourWithPage ardour (format, x, session.home, session.file, session.scratch.file ("ardour.log"));
        ASSERT_TRUE (ardour.isOpen()) << ardour.output();
        const auto knob = [&] { return ardour.around (thresholdKnobX, knobsY); };
        const auto before = knob();
        if (rolling)
        {
            ardour.startOrStop();
            std::this_thread::sleep_for (500ms);
        }

        // While the drag lasts the page shows its own value.
        const auto moved = watchedDrag (ardour, before);
        ASSERT_GT (changedPixels (before, moved), 100) << "the page never showed the drag";
        EXPECT_TRUE (comesToLook (knob, before, moved));
        if (rolling)
            ardour.startOrStop();
        ASSERT_TRUE (ardour.save ([] { return true; }));
        EXPECT_NEAR (savedThreshold (format, session.file), -14.0f, 1.0e-3f);
    }

    const auto track = exportedTrack (session.home, session.folder);
    ASSERT_EQ (track.failure, "");
    const auto length = track.input.getNumSamples();
    const auto played = playedInProcess (format, track.input, ardourBlocks (length, track.latency, length),
                                         [&] (int) { return daw (format).hostValue (-14.0); });
    ASSERT_EQ (played.getNumSamples(), length);
    EXPECT_LE (largestDifferenceFromExport (track.output, played, track.latency), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, ArdourPageAgainstALane,
                          testing::Values (LaneCase { Format::lv2, false }, LaneCase { Format::lv2, true },
                                           LaneCase { Format::vst3, false }, LaneCase { Format::vst3, true }),
                          [] (const testing::TestParamInfo<LaneCase>& c) {
                              return std::string (formatName (c.param.format))
                                  + (c.param.rolling ? "Rolling" : "Standing");
                          });

// The Threshold lane as a saved session holds it: its events' values in dB, in time order, and its
// automation state.
struct SavedLane
{
    std::vector<float> values;
    juce::String state;
};

SavedLane savedThresholdLane (Format format, const juce::File& sessionFile)
{
    const auto& f = daw (format);
    SavedLane lane;
    const auto session = juce::parseXML (sessionFile);
    const auto* processor = session != nullptr ? pluginProcessor (format, *session) : nullptr;
    const auto* automation = processor != nullptr ? processor->getChildByName ("Automation") : nullptr;
    if (automation == nullptr)
        return lane;
    const auto id = "parameter-" + juce::String (f.thresholdParameter);
    for (auto* list : automation->getChildWithTagNameIterator ("AutomationList"))
        if (list->getStringAttribute ("automation-id") == id)
        {
            lane.state = list->getStringAttribute ("state");
            if (auto* events = list->getChildByName ("events"))
                for (const auto& line : juce::StringArray::fromLines (events->getAllSubText()))
                    if (line.trim().isNotEmpty())
                        lane.values.push_back (
                            f.decibels (line.fromFirstOccurrenceOf (" ", false, false).getFloatValue()));
        }
    return lane;
}

// A case of a lane recording a drag: the format, and the lane's automation state.
struct RecordingCase
{
    Format format;
    const char* state;
};

void PrintTo (const RecordingCase& c, std::ostream* out)
{
    *out << formatName (c.format) << " in " << c.state;
}

class ArdourRecordsAPageDrag : public testing::TestWithParam<RecordingCase>
{
protected:
    static void TearDownTestSuite() { PluginHost::releaseAll(); }
};

/*  A drag of the page's Threshold knob while the lane records, in Touch or in Write, the transport
    rolling: the lane's events span the drag's values, from the lane's -14 dB down to the bottom of
    the range, in one gesture (no return to the lane's value in the middle). Ardour writes an event
    only where the value changes, so the stretches the drag leaves alone hold no events of their
    own: before the drag the lane keeps its -14 dB, and in Write the drag's last value holds to the
    end of the pass. Once the transport stops, Ardour turns Write into Touch. */
TEST_P (ArdourRecordsAPageDrag, AsOneGesture)
{
    const auto format = GetParam().format;
    const auto* const state = GetParam().state;
    WindowSession session (format, thresholdLane (format, state, { { 0, -14.0 } }));
    ASSERT_EQ (session.failure, "");
    XSession x;
    ASSERT_TRUE (x.isOpen());
    ArdourWithPage ardour (format, x, session.home, session.file, session.scratch.file ("ardour.log"));
    ASSERT_TRUE (ardour.isOpen()) << ardour.output();

    ardour.startOrStop();
    std::this_thread::sleep_for (500ms);
    dragDown (ardour.pageX (thresholdKnobX), ardour.pageY (knobsY), 200);
    std::this_thread::sleep_for (500ms);
    ardour.startOrStop();
    std::this_thread::sleep_for (500ms);
    ASSERT_TRUE (ardour.save ([&] { return savedThresholdLane (format, session.file).values.size() > 2; }));

    const auto [lane, after] = savedThresholdLane (format, session.file);
    ASSERT_GT (lane.size(), 2u);
    EXPECT_EQ (after, "Touch");
    const auto lowest = std::min_element (lane.begin(), lane.end());
    EXPECT_LT (*lowest, -55.0f);
    // Up to the first event below the lane's value, the lane's; from there to the lowest, only
    // going down.
    auto first = std::find_if (lane.begin(), lane.end(), [] (float v) { return v < -14.5f; });
    ASSERT_NE (first, lane.end());
    for (auto it = lane.begin(); it != first; ++it)
        EXPECT_NEAR (*it, -14.0f, 1.0e-3f) << "event " << (it - lane.begin()) << " of " << lane.size();
    for (auto it = first; it != lowest; ++it)
        EXPECT_GE (*it, *(it + 1) - 1.0e-3f) << "event " << (it - lane.begin()) << " of " << lane.size();
    EXPECT_GE (lowest - first, 3) << "too few events for the drag";
    if (juce::String (state) == "Write")
    {
        for (auto it = lowest; it != lane.end(); ++it)
            EXPECT_EQ (*it, *lowest) << "event " << (it - lane.begin()) << " of " << lane.size();
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, ArdourRecordsAPageDrag,
                          testing::Values (RecordingCase { Format::lv2, "Touch" },
                                           RecordingCase { Format::lv2, "Write" },
                                           RecordingCase { Format::vst3, "Touch" },
                                           RecordingCase { Format::vst3, "Write" }),
                          [] (const testing::TestParamInfo<RecordingCase>& c)
                          { return std::string (formatName (c.param.format)) + "In" + c.param.state; });
} // namespace
