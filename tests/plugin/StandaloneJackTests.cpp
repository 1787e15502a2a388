#include "Artefacts.h"
#include "JackSession.h"

#include <gtest/gtest.h>

#include <thread>

/*  The standalone program on a JACK server, chosen in its settings file as a user chooses it in
    its audio settings, with the input unmuted (a first start mutes it). A small JACK client plays
    a voice into the program's inputs and records its outputs. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

const juce::String programName = "Verdigo Deess Lite";

TEST (StandaloneOnJack, JoinsTheGraphUnderItsNameAndPlaysAsTheRenderer)
{
    ScratchFolder scratch;
    JackServer server (scratch.get(), JackServer::Mode::asynchronous);
    ASSERT_TRUE (server.isRunning()) << server.log();

    // The test's player and recorder come first: the program's audio settings name them as its
    // input and output, as a user picks them in its audio settings, so it connects them itself
    // when it opens the device.
    JackPlayAndRecord client (server);
    ASSERT_TRUE (client.isOpen());

    // The settings file as the program writes it: JACK, the input unmuted, and a state with
    // moved settings.
    juce::XmlElement properties ("PROPERTIES");
    const auto add = [&] (const juce::String& name) -> juce::XmlElement&
    {
        auto* entry = properties.createNewChildElement ("VALUE");
        entry->setAttribute ("name", name);
        return *entry;
    };
    add ("shouldMuteInput").setAttribute ("val", "0");
    add ("filterState")
        .setAttribute ("val",
                       savedStateText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><QWPLUGIN ui=\"\" eng=\"\">"
                                       "<PARAM id=\"freq\" value=\"6500.0\"/><PARAM id=\"thr\" value=\"-24.0\"/>"
                                       "<PARAM id=\"range\" value=\"10.0\"/><PARAM id=\"bypass\" value=\"0.0\"/>"
                                       "</QWPLUGIN>"));
    auto* device = add ("audioSetup").createNewChildElement ("DEVICESETUP");
    device->setAttribute ("deviceType", "JACK");
    device->setAttribute ("audioInputDeviceName", JackPlayAndRecord::playerName);
    device->setAttribute ("audioOutputDeviceName", JackPlayAndRecord::recorderName);
    const auto settings = scratch.get().getChildFile (".config").getChildFile (programName + ".settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    ASSERT_TRUE (properties.writeTo (settings));

    XSession x;
    ASSERT_TRUE (x.isOpen());
    ProgramRun program (standaloneProgram(), scratch.get(), scratch.file ("program.log"), {}, server.environment());
    ASSERT_TRUE (program.started());

    // Its ports carry the program's name.
    const auto connections = client.waitForConnections (30s);
    EXPECT_EQ (connections.joinIntoString (" "),
               programName + ":in_1 " + programName + ":in_2 " + programName + ":out_1 " + programName + ":out_2")
        << scratch.file ("program.log").loadFileAsString();
    ASSERT_EQ (connections.size(), 4);

    // The audio device settles while the program starts (the framework reopens it as its ports
    // get connected): the voice is played once the editor's web view shows, a moment later.
    const auto end = std::chrono::steady_clock::now() + 30s;
    auto window = x.findWindow (program.processId(), programName);
    while (! (window && x.showsAnotherProcessInside (window->id, program.processId()))
           && std::chrono::steady_clock::now() < end && ! program.waitForExit (50ms))
        window = x.findWindow (program.processId(), programName);
    ASSERT_TRUE (window.has_value()) << scratch.file ("program.log").loadFileAsString();
    std::this_thread::sleep_for (1s);

    const auto played = playAgainstEngine (client, server, testVoice (JackServer::sampleRate, 2.0),
                                           { "--thr", "-24", "--range", "10" });
    ASSERT_EQ (played.failure, "");
    EXPECT_LE (played.difference, 1.0e-6f) << scratch.file ("program.log").loadFileAsString();
    RecordProperty ("lag", played.lag);
}
} // namespace
