#include "Artefacts.h"
#include "JackSession.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <thread>

/*  The plug-in's own window in a host that embeds it: jalv.gtk3 on a JACK server, under Xvfb. A
    knob dragged in the page reaches the engine only by way of the host's control port, which the
    window writes: what the host then plays is the renderer's output at the new value. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

// A mouse drag as the X server would get it from a user's hand.
void drag (int x, int y, int down)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    XTestFakeMotionEvent (display, -1, x, y, 0);
    XTestFakeButtonEvent (display, 1, True, 0);
    XFlush (display);
    for (int step = 1; step <= 20; ++step)
    {
        std::this_thread::sleep_for (20ms);
        XTestFakeMotionEvent (display, -1, x, y + down * step / 20, 0);
        XFlush (display);
    }
    std::this_thread::sleep_for (50ms);
    XTestFakeButtonEvent (display, 1, False, 0);
    XFlush (display);
    XCloseDisplay (display);
}

TEST (JalvWindow, ShowsThePageAndAKnobMovedThereSetsTheHostsPort)
{
    ScratchFolder scratch;
    JackServer server (scratch.get(), JackServer::Mode::synchronous);
    ASSERT_TRUE (server.isRunning()) << server.log();

    XSession x;
    ASSERT_TRUE (x.isOpen());
    auto environment = server.environment();
    environment.set ("LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName());
    ProgramRun jalv (juce::File (QW_JALV_GTK), scratch.get(), scratch.file ("jalv.log"), { "-n", "deess", lv2Uri() },
                     environment);
    ASSERT_TRUE (jalv.started());
    // A synchronous server killed after a client it waits for was killed does not end.
    jalv.askToEndFirst (5s);

    // The host's window once the page's web view shows inside it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto window = x.findWindow (jalv.processId(), "Verdigo Deess Lite");
    while (! (window && x.showsAnotherProcessInside (window->id, jalv.processId()))
           && std::chrono::steady_clock::now() < end && ! jalv.waitForExit (50ms))
        window = x.findWindow (jalv.processId(), "Verdigo Deess Lite");
    ASSERT_TRUE (window && x.showsAnotherProcessInside (window->id, jalv.processId()))
        << scratch.file ("jalv.log").loadFileAsString();
    // The page fills the window below the host's menu; it has started once it shows. A drag well
    // down on the knob row, where the Threshold knob is drawn, takes the knob it lands on to the
    // bottom of its range. Which knob that is depends on how the embedded web view maps the
    // pointer (in jalv.gtk3 it is the Frequency knob's), so any of the three counts.
    std::this_thread::sleep_for (3s);
    const auto pageTop = window->y + window->height - 560;
    drag (window->x + 320, pageTop + 436, 400);
    std::this_thread::sleep_for (1s);

    JackPlayAndRecord client (server);
    ASSERT_TRUE (client.isOpen());
    ASSERT_EQ (
        client.connect ({ "deess:audio_in_1", "deess:audio_in_2" }, { "deess:audio_out_1", "deess:audio_out_2" }), "");
    const auto input = testVoice (JackServer::sampleRate, 2.0);
    const auto recorded = client.playAndRecord (input, 8 * JackServer::period, 30s);
    ASSERT_GT (recorded.getNumSamples(), 0) << server.log();

    // The host plays the engine at the knob's new value; the defaults would sound otherwise.
    juce::String log;
    float closest = 1.0f;
    juce::String matched;
    for (const auto& setting : { juce::StringArray { "--freq", "2000" }, juce::StringArray { "--thr", "-60" },
                                 juce::StringArray { "--range", "0" } })
    {
        const auto reference = renderedByEngine (input, JackServer::sampleRate, JackServer::period, setting, log);
        ASSERT_GT (reference.getNumSamples(), 0) << log;
        int lag = -1;
        const auto difference = largestDifferenceAtPeriodLag (recorded, reference, JackServer::period, 8, lag);
        if (difference < closest)
        {
            closest = difference;
            matched = setting.joinIntoString (" ");
        }
    }
    EXPECT_LE (closest, 1.0e-6f) << "closest: " << matched;
    RecordProperty ("moved", matched.toStdString());
}
} // namespace
