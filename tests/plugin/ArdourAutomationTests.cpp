#include "ArdourSession.h"
#include "Artefacts.h"
#include "Lv2Direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace
{
using namespace qw::test;

constexpr double rate = 48000.0;
// The track is silent for its first quarter second (the region's start trimmed), so the cycles
// Ardour runs before it has lined the track up with the plug-in's latency play silence.
constexpr int cycle = 1024, stepAt = 96000, silentStart = 12000;

const char* const playScript = R"lua(
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
assert (be)
assert (be:set_device_name ("Pink Noise") == 0)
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
local plugin = ARDOUR.LuaAPI.new_plugin_with_time_domain (session, os.getenv ("QW_PLUGIN_URI"), ARDOUR.PluginType.LV2, Temporal.TimeDomain.AudioTime, "")
assert (not plugin:isnil ())
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0)
local al, cl, pd = ARDOUR.LuaAPI.plugin_automation (plugin, 4)
assert (pd.label == "Threshold")
cl:add (Temporal.timepos_t (95999), -14, false, false)
cl:add (Temporal.timepos_t (96000), -40, false, false)
local ac = plugin:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, 10), false)
ac:set_automation_state (ARDOUR.AutoState.Play)
session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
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
    const auto made = runArdourLua (
        home, juce::String (playScript).replace ("SILENT_START", juce::String (silentStart)), sessionFolder);
    ASSERT_TRUE (made.finished && made.code == 0) << made.output;

    const auto exported = scratch.file ("export.wav");
    const auto exportRun = runProgram (
        { "env", "HOME=" + home.getFullPathName(), "LV2_PATH=" + lv2Bundle().getParentDirectory().getFullPathName(),
          QW_ARDOUR_EXPORT, "-b", "float", "-o", exported.getFullPathName(), sessionFolder.getFullPathName(), "deess" },
        120000);
    ASSERT_TRUE (exportRun.finished && exportRun.code == 0) << exportRun.output;
    const auto output = readAudio (exported);
    ASSERT_EQ (output.samples.getNumChannels(), 2);
    ASSERT_GT (output.samples.getNumSamples(), stepAt + (int) rate);

    // The recording, one file a channel, as the track plays it.
    const auto files = sessionFolder.getChildFile ("interchange/session/audiofiles");
    const auto left = readAudio (files.getChildFile ("Take1_Voice-1%L.wav"));
    const auto right = readAudio (files.getChildFile ("Take1_Voice-1%R.wav"));
    ASSERT_GE (left.samples.getNumSamples(), output.samples.getNumSamples());
    ASSERT_EQ (right.samples.getNumSamples(), left.samples.getNumSamples());

    // The plug-in's latency, as its port reports it once it has run.
    const auto latency = []
    {
        Lv2Direct probe;
        if (! probe.instantiate (rate, {}))
            return 0;
        juce::AudioBuffer<float> silence (2, cycle);
        silence.clear();
        probe.process (silence, cycle);
        return (int) probe.latencyPort();
    }();
    ASSERT_GT (latency, 0);
    Lv2Direct plugin, unstepped;
    ASSERT_TRUE (plugin.instantiate (rate, {}) && unstepped.instantiate (rate, {}))
        << plugin.openError() << plugin.instantiateMessages();

    const auto length = output.samples.getNumSamples();
    juce::AudioBuffer<float> input (2, length + latency);
    input.clear();
    input.copyFrom (0, silentStart, left.samples, 0, silentStart, length - silentStart);
    input.copyFrom (1, silentStart, right.samples, 0, silentStart, length - silentStart);
    const auto split = stepAt + latency;
    const auto blocks = ardourBlocks (input.getNumSamples(), latency, split);
    const auto played = plugin.process (input, blocks,
                                        [&] (int start, const std::function<void()>& run)
                                        {
                                            plugin.control (lv2port::thr) = start >= split ? -40.0f : -14.0f;
                                            run();
                                        });
    const auto flat = unstepped.process (input, blocks);

    // The output is the plug-in's, its latency compensated; the step is heard from its sample on.
    float largest = 0.0f, beforeTheStep = 0.0f, fromTheStep = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const auto heard = played.getSample (c, i + latency);
            largest = juce::jmax (largest, std::abs (output.samples.getSample (c, i) - heard));
            auto& part = i < stepAt ? beforeTheStep : fromTheStep;
            part = juce::jmax (part, std::abs (heard - flat.getSample (c, i + latency)));
        }
    EXPECT_LE (largest, 1.0e-6f);
    EXPECT_EQ (beforeTheStep, 0.0f);
    EXPECT_GT (fromTheStep, 0.01f);
}
} // namespace
