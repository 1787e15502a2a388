#include "ArdourSession.h"
#include "Artefacts.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <thread>

/*  The LV2 in Ardour with the plug-in's own window open, under Xvfb. Ardour's command-line Lua
    interpreter makes a session with the plug-in on a track, as a user's session holds it; the
    session then says the plug-in's window was open, as Ardour itself writes when a user saved
    with it open. Ardour opens the session on its silent engine and shows the window: the web
    view's page inside it, drawn at the size it was made for below Ardour's own bar. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

// A stereo track named Voice with the plug-in on it, in a new session at 48 kHz.
const char* const sessionScript = R"lua(
assert (AudioEngine:set_backend ("None (Dummy)", "", ""))
local session = create_session (os.getenv ("QW_SESSION_FOLDER"), "deess", 48000)
assert (session)
local track = session:new_audio_track (2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (session, os.getenv ("QW_PLUGIN_URI"), ARDOUR.PluginType.LV2, "")
assert (not plugin:isnil (), "the plug-in is not found")
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0)
session:save_state ("", false, false, false, false, false)
close_session ()
quit ()
)lua";

int brightness (std::uint32_t rgb)
{
    return (int) (((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff)) / 3;
}

TEST (ArdourWindow, OpensTheSavedPluginWindowWithThePageAtItsSize)
{
    ScratchFolder scratch;
    const auto home = scratch.file ("home");
    ASSERT_TRUE (prepareArdourHome (home));

    // Only the built bundle, so Ardour's plug-in list holds nothing of the machine's.
    const auto lv2Path = lv2Bundle().getParentDirectory().getFullPathName();
    const auto sessionFolder = scratch.file ("session");
    const auto made = runArdourLua (home, sessionScript, sessionFolder);
    ASSERT_TRUE (made.finished && made.code == 0) << made.output;
    const auto sessionFile = sessionFolder.getChildFile ("deess.ardour");
    ASSERT_EQ (openThePluginWindowIn (sessionFile), "") << made.output;

    XSession x;
    ASSERT_TRUE (x.isOpen());
    juce::StringPairArray environment;
    environment.set ("LV2_PATH", lv2Path);
    // No announcements fetched, no splash screen over the windows.
    ProgramRun ardour (juce::File (QW_ARDOUR), home, scratch.file ("ardour.log"),
                       { "-a", "-n", sessionFile.getFullPathName() }, environment);
    ASSERT_TRUE (ardour.started());

    const auto title = "Voice: Verdigo Deess Lite (by Quarrow) [LV2]";
    const auto end = std::chrono::steady_clock::now() + 60s;
    auto window = x.findWindow (ardour.processId(), title);
    while (! (window && x.showsAnotherProcessInside (window->id, ardour.processId()))
           && std::chrono::steady_clock::now() < end && ! ardour.waitForExit (100ms))
        window = x.findWindow (ardour.processId(), title);
    ASSERT_TRUE (window && x.showsAnotherProcessInside (window->id, ardour.processId()))
        << scratch.file ("ardour.log").loadFileAsString();

    // The page (900 by 560) fills the window below Ardour's bar of presets and bypass.
    EXPECT_EQ (window->width, 900);
    EXPECT_GT (window->height, 560);
    EXPECT_LT (window->height, 560 + 80);

    // Once it has loaded, the page is dark (a web view that has drawn nothing is white) and
    // shows its light knob faces in the lower part.
    const auto pageTop = window->y + window->height - 560;
    const auto page = [&] { return x.pixels (window->x, pageTop, 900, 560); };
    const auto lit = [] (const std::vector<std::uint32_t>& area, int from, int to)
    {
        int count = 0;
        for (size_t i = (size_t) from * 900; i < (size_t) to * 900 && i < area.size(); ++i)
            count += brightness (area[i]) > 150 ? 1 : 0;
        return count;
    };
    const auto mean = [] (const std::vector<std::uint32_t>& area)
    {
        long long total = 0;
        for (const auto pixel : area)
            total += brightness (pixel);
        return area.empty() ? 255 : (int) (total / (long long) area.size());
    };
    auto area = page();
    const auto loaded = std::chrono::steady_clock::now() + 20s;
    while (! (mean (area) < 60 && lit (area, 380, 480) > 2000) && std::chrono::steady_clock::now() < loaded)
    {
        std::this_thread::sleep_for (250ms);
        area = page();
    }
    ASSERT_EQ (area.size(), (size_t) 900 * 560);
    EXPECT_LT (mean (area), 60);
    EXPECT_GT (lit (area, 380, 480), 2000);
}
} // namespace
