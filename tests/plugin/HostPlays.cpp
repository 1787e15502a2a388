#include "HostPlays.h"

#include "Artefacts.h"

#include <gtest/gtest.h>

#include <thread>

namespace qw::test
{
namespace
{
using namespace std::chrono_literals;

const juce::String programName = "Verdigo Deess Lite";
const juce::StringArray rendererSettings { "--thr", "-24", "--range", "10" };

// The program and its arguments, after the launcher.
std::pair<juce::File, juce::StringArray> launched (const juce::StringArray& launcher, const juce::File& program,
                                                   const juce::StringArray& arguments)
{
    if (launcher.isEmpty())
        return { program, arguments };
    juce::StringArray rest (launcher);
    rest.remove (0);
    rest.add (program.getFullPathName());
    rest.addArray (arguments);
    return { juce::File (launcher[0]), rest };
}
} // namespace

void expectJalvPlaysAsTheRenderer (const JackServer& server, const juce::File& scratch,
                                   const juce::StringArray& launcher)
{
    // jalv reads commands from its standard input and ends at its end: it is given one that stays open.
    auto environment = server.environment();
    environment.set ("LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName());
    const auto [program, arguments] =
        launched (launcher, jalvTool(), { "-n", "deess", "-c", "thr=-24", "-c", "range=10", lv2Uri() });
    const auto command =
        "sleep 3600 | exec '" + program.getFullPathName() + "' '" + arguments.joinIntoString ("' '") + "'";
    ProgramRun jalv (juce::File ("/bin/sh"), scratch, scratch.getChildFile ("jalv.log"), { "-c", command },
                     environment);
    ASSERT_TRUE (jalv.started());
    // A synchronous server killed after a client it waits for was killed does not end.
    jalv.askToEndFirst (5s);

    JackPlayAndRecord client (server);
    ASSERT_TRUE (client.isOpen());
    const juce::StringArray ins { "deess:audio_in_1", "deess:audio_in_2" };
    const juce::StringArray outs { "deess:audio_out_1", "deess:audio_out_2" };
    ASSERT_TRUE (client.waitForPorts (ins, 20s) && client.waitForPorts (outs, 1s))
        << scratch.getChildFile ("jalv.log").loadFileAsString();
    ASSERT_EQ (client.connect (ins, outs), "");

    const auto input = testVoice (JackServer::sampleRate, 2.0);
    const auto played = playAgainstEngine (client, server, input, rendererSettings);
    ASSERT_EQ (played.failure, "");
    EXPECT_LE (played.difference, 1.0e-6f);
    EXPECT_GT (played.changed, 0.01f);
    testing::Test::RecordProperty ("lag", played.lag);
}

void expectStandalonePlaysAsTheRenderer (const JackServer& server, const juce::File& scratch,
                                         const juce::StringArray& launcher)
{
    // The test's player and recorder come first: the program's audio settings name them as its
    // input and output, as a user picks them in its audio settings, so it connects them itself
    // when it opens the device.
    JackPlayAndRecord client (server);
    ASSERT_TRUE (client.isOpen());
    ASSERT_TRUE (writeStandaloneJackSettings (scratch,
                                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QWPLUGIN ui=\"\" eng=\"\">"
                                              "<PARAM id=\"freq\" value=\"6500.0\"/><PARAM id=\"thr\" value=\"-24.0\"/>"
                                              "<PARAM id=\"range\" value=\"10.0\"/><PARAM id=\"bypass\" value=\"0.0\"/>"
                                              "</QWPLUGIN>"));

    XSession x;
    ASSERT_TRUE (x.isOpen());
    const auto [programFile, arguments] = launched (launcher, standaloneProgram(), {});
    ProgramRun program (programFile, scratch, scratch.getChildFile ("program.log"), arguments, server.environment());
    ASSERT_TRUE (program.started());
    const auto log = [&] { return scratch.getChildFile ("program.log").loadFileAsString(); };

    // Its ports carry the program's name.
    const auto connections = client.waitForConnections (30s);
    EXPECT_EQ (connections.joinIntoString (" "),
               programName + ":in_1 " + programName + ":in_2 " + programName + ":out_1 " + programName + ":out_2")
        << log();
    ASSERT_EQ (connections.size(), 4);

    // The audio device settles while the program starts (the framework reopens it as its ports
    // get connected): the voice is played once the editor's web view shows, a moment later. The
    // window belongs to the program itself, whether or not a launcher started it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto window = x.findWindow (program.processId(), programName);
    while (! (window && x.showsAnotherProcessInside (window->id, program.processId()))
           && std::chrono::steady_clock::now() < end && ! program.waitForExit (50ms))
        window = x.findWindow (program.processId(), programName);
    ASSERT_TRUE (window.has_value()) << log();
    std::this_thread::sleep_for (1s);

    const auto played = playAgainstEngine (client, server, testVoice (JackServer::sampleRate, 2.0), rendererSettings);
    ASSERT_EQ (played.failure, "");
    EXPECT_LE (played.difference, 1.0e-6f) << log();
    testing::Test::RecordProperty ("lag", played.lag);
}
} // namespace qw::test
