#include "Artefacts.h"
#include "JackSession.h"
#include "PageOnScreen.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <thread>

/*  The plug-in's own window in a host that embeds it: jalv.gtk3 on a JACK server, under Xvfb. The
    page fills the window below the host's menu bar at the size it was made for. A preset chosen
    in the host's menu moves the host's control ports: the page's knobs follow, and the host plays
    the engine at the preset's settings. A knob dragged at its centre in the page then reaches the
    engine only by way of the host's control port, which the window writes: the host plays that
    knob's new value. The plug-in's own Default preset then brings every port, the knob and the
    sound back to the defaults. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

TEST (JalvWindow, ShowsThePageWhoseKnobsFollowTheHostsPortsAndSetThem)
{
    ScratchFolder scratch;
    JackServer server (scratch.get(), JackServer::Mode::synchronous);
    ASSERT_TRUE (server.isRunning()) << server.log();

    // A preset of the host's, in a bundle of its own beside the plug-in's.
    const auto presets = scratch.file ("presets/qw-softer.lv2");
    ASSERT_TRUE (presets.createDirectory());
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    ASSERT_TRUE (presets.getChildFile ("manifest.ttl")
                     .replaceWithText (prefixes + "<softer.ttl> a pset:Preset ; lv2:appliesTo <" + lv2Uri()
                                       + "> ; rdfs:seeAlso <softer.ttl> .\n"));
    ASSERT_TRUE (presets.getChildFile ("softer.ttl")
                     .replaceWithText (prefixes + "<> a pset:Preset ; lv2:appliesTo <" + lv2Uri()
                                       + "> ; rdfs:label \"Softer\" ;\n"
                                         "  lv2:port [ lv2:symbol \"thr\" ; pset:value -40.0 ] ,\n"
                                         "           [ lv2:symbol \"range\" ; pset:value 20.0 ] .\n"));

    XSession x;
    ASSERT_TRUE (x.isOpen());
    auto environment = server.environment();
    environment.set ("LV2_PATH",
                     lv2Bundle().getParentDirectory().getFullPathName() + ":"
                         + presets.getParentDirectory().getFullPathName());
    ProgramRun jalv (juce::File (QW_JALV_GTK), scratch.get(), scratch.file ("jalv.log"),
                     { "--jack-name", "deess", lv2Uri() }, environment);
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
    // The page, drawn at the size it was made for (900 by 560), fills the window below the menu
    // bar; it has started a moment after it shows.
    EXPECT_EQ (window->width, 900);
    std::this_thread::sleep_for (3s);
    const auto pageTop = window->y + window->height - 560;
    const auto thresholdX = window->x + thresholdKnobX, thresholdY = pageTop + knobsY;
    const auto thresholdKnob = [&] { return x.pixels (thresholdX - 30, thresholdY - 30, 60, 60); };

    JackPlayAndRecord client (server);
    ASSERT_TRUE (client.isOpen());
    ASSERT_EQ (
        client.connect ({ "deess:audio_in_1", "deess:audio_in_2" }, { "deess:audio_out_1", "deess:audio_out_2" }), "");
    const auto input = testVoice (JackServer::sampleRate, 2.0);

    // The host's Presets menu lists the plug-in's own Default (the defaults, which move no knob)
    // and the host's preset, in no fixed order: each is chosen in turn until the Threshold knob
    // moves from the look given (more than a hundred of its pixels change). jalv does nothing
    // when the preset already chosen is chosen again.
    const auto before = thresholdKnob();
    constexpr auto knobMoved = 100;
    const auto choosePresetMoving = [&] (const std::vector<std::uint32_t>& from)
    {
        auto changed = -1;
        for (const auto item : { 88, 113 })
        {
            click (window->x + 70, window->y + 12);
            std::this_thread::sleep_for (1s);
            click (window->x + 87, window->y + item);
            // The page draws the knob's new place within moments of the port's move, and a busy
            // machine may take longer: it is looked at until it has moved, or for a while.
            const auto until = std::chrono::steady_clock::now() + 8s;
            do
            {
                std::this_thread::sleep_for (250ms);
                changed = changedPixels (from, thresholdKnob());
            } while (changed <= knobMoved && std::chrono::steady_clock::now() < until);
            if (changed > knobMoved)
                break;
        }
        // The engine glides to new settings: in a moment it plays them as the renderer does.
        std::this_thread::sleep_for (1s);
        return changed;
    };
    EXPECT_GT (choosePresetMoving (before), knobMoved);
    const auto preset = playAgainstEngine (client, server, input, { "--thr", "-40", "--range", "20" });
    ASSERT_EQ (preset.failure, "");
    EXPECT_LE (preset.difference, 1.0e-6f);

    // A drag down from the Threshold knob's centre takes that knob, and only it, to the bottom.
    dragDown (thresholdX, thresholdY, 400);
    std::this_thread::sleep_for (1s);
    const auto dragged = playAgainstEngine (client, server, input, { "--thr", "-60", "--range", "20" });
    // Within what a setting a rounding away from the range's end gives (seen: 4e-6); another
    // knob, or none, moved would differ by a hundredth or more.
    ASSERT_EQ (dragged.failure, "");
    EXPECT_LE (dragged.difference, 1.0e-5f);

    // Presets -> Default, the one that now moves the knob, sets every port to its default: the
    // host plays the engine at its defaults, after which the knob looks as it did at the start.
    EXPECT_GT (choosePresetMoving (thresholdKnob()), knobMoved);
    const auto defaults = playAgainstEngine (client, server, input, {});
    ASSERT_EQ (defaults.failure, "");
    EXPECT_LE (defaults.difference, 1.0e-6f);
    const auto atDefault = changedPixels (before, thresholdKnob());
    EXPECT_GE (atDefault, 0);
    EXPECT_LE (atDefault, knobMoved);
}
} // namespace
