#include "Artefacts.h"
#include "JackSession.h"

#include <gtest/gtest.h>

/*  jalv, lilv's own host, running the LV2 on a JACK server with its dummy driver and the settings
    from its command line; a small JACK client plays a voice in and records what comes out. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

TEST (Jalv, OnJackWithMovedSettingsEqualsTheRenderer)
{
    ScratchFolder scratch;
    JackServer server (scratch.get(), JackServer::Mode::synchronous);
    ASSERT_TRUE (server.isRunning()) << server.log();

    // jalv reads commands from its standard input and ends at its end: it is given one that stays open.
    auto environment = server.environment();
    environment.set ("LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName());
    const auto command =
        "sleep 3600 | exec '" + jalvTool().getFullPathName() + "' -n deess -c thr=-24 -c range=10 '" + lv2Uri() + "'";
    ProgramRun jalv (juce::File ("/bin/sh"), scratch.get(), scratch.file ("jalv.log"), { "-c", command }, environment);
    ASSERT_TRUE (jalv.started());
    // A synchronous server killed after a client it waits for was killed does not end.
    jalv.askToEndFirst (5s);

    JackPlayAndRecord client (server);
    ASSERT_TRUE (client.isOpen());
    const juce::StringArray ins { "deess:audio_in_1", "deess:audio_in_2" };
    const juce::StringArray outs { "deess:audio_out_1", "deess:audio_out_2" };
    ASSERT_TRUE (client.waitForPorts (ins, 20s) && client.waitForPorts (outs, 1s))
        << scratch.file ("jalv.log").loadFileAsString();
    ASSERT_EQ (client.connect (ins, outs), "");

    const auto input = testVoice (JackServer::sampleRate, 2.0);
    const auto played = playAgainstEngine (client, server, input, { "--thr", "-24", "--range", "10" });
    ASSERT_EQ (played.failure, "");
    EXPECT_LE (played.difference, 1.0e-6f);
    EXPECT_GT (played.changed, 0.01f);
    RecordProperty ("lag", played.lag);
}
} // namespace
