#include "ProgramRun.h"
#include "StandaloneState.h"

#include <support/MessageThread.h>
#include <support/Programs.h>
#include <support/Scratch.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <thread>

/*  The standalone program itself, started as a user starts it: on a display with no window
    manager, with a home folder of its own each time (so no earlier run's settings count) whose
    ALSA configuration offers a null device, as on a machine with no sound card. The tests read
    what it leaves in its settings file and where its window shows. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

const juce::String programName = "Verdigo Deess Lite";

// Where the framework keeps this application's settings on Linux.
juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config").getChildFile (programName + ".settings");
}

// One start of the program, ended through its window's own close request.
struct Session
{
    bool windowShown = false;
    WindowPlace window;
    std::optional<int> exitCode;
    juce::String printed;
};

class StandaloneProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getChildFile ("qw_home_" + juce::Uuid().toDashedString());
        ASSERT_TRUE (home.createDirectory());
        ASSERT_TRUE (home.getChildFile (".asoundrc").replaceWithText ("pcm.!default {\n    type null\n}\n"));
        ASSERT_TRUE (x.isOpen()) << "no X display";
    }

    void TearDown() override { home.deleteRecursively(); }

    void seed (const std::map<juce::String, juce::String>& plainValues, const juce::String& audioSetup = {})
    {
        juce::XmlElement properties ("PROPERTIES");
        for (const auto& [name, value] : plainValues)
        {
            auto* entry = properties.createNewChildElement ("VALUE");
            entry->setAttribute ("name", name);
            entry->setAttribute ("val", value);
        }
        if (audioSetup.isNotEmpty())
        {
            auto* entry = properties.createNewChildElement ("VALUE");
            entry->setAttribute ("name", "audioSetup");
            entry->addChildElement (juce::parseXML (audioSetup).release());
        }
        ASSERT_TRUE (settingsFileIn (home).getParentDirectory().createDirectory());
        ASSERT_TRUE (properties.writeTo (settingsFileIn (home)));
    }

    // The program's window once it shows the editor's web view, which lives in a process of its
    // own; nothing when that does not happen within the time.
    std::optional<WindowPlace> waitUntilUp (ProgramRun& program)
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && ! program.waitForExit (50ms).has_value())
        {
            const auto window = x.findWindow (program.processId(), programName);
            if (window.has_value() && x.showsAnotherProcessInside (window->id, program.processId()))
                return window;
        }
        return std::nullopt;
    }

    // Early in the program's life a close request is now and then not acted on; like a user,
    // the test asks again while the window stays.
    std::optional<int> close (ProgramRun& program)
    {
        std::optional<int> exitCode;
        for (int request = 0; request < 6 && ! exitCode.has_value(); ++request)
        {
            if (const auto window = x.findWindow (program.processId(), programName))
                x.requestClose (window->id);
            exitCode = program.waitForExit (5s);
        }
        return exitCode;
    }

    ProgramRun start (const juce::String& logName = "program.log")
    {
        return ProgramRun (juce::File (QW_STANDALONE), home, home.getChildFile (logName));
    }

    // Started, left running for the given time once the editor shows, then closed.
    Session startAndClose (std::chrono::milliseconds running = {})
    {
        Session session;
        {
            auto program = start();
            if (const auto window = waitUntilUp (program))
            {
                std::this_thread::sleep_for (running);
                session.windowShown = true;
                session.window = *window;
                session.exitCode = close (program);
            }
        }
        session.printed = home.getChildFile ("program.log").loadFileAsString();
        return session;
    }

    static std::unique_ptr<Remembered> stateOf (const std::map<juce::String, juce::String>& settings)
    {
        const auto found = settings.find ("filterState");
        return found != settings.end() ? rememberedIn (found->second) : nullptr;
    }

    XSession x;
    juce::File home;
};

TEST_F (StandaloneProgram, FirstStartWritesItsSettingsOnCloseWithTheInputMuted)
{
    ASSERT_FALSE (settingsFileIn (home).exists());

    const auto session = startAndClose();
    ASSERT_TRUE (session.windowShown) << session.printed;
    ASSERT_EQ (session.exitCode, std::optional<int> (0)) << session.printed;

    const auto settings = readSettings (settingsFileIn (home));
    juce::StringArray keys;
    for (const auto& entry : settings)
        keys.add (entry.first);
    keys.sort (false);
    EXPECT_EQ (keys.joinIntoString (" "), "audioSetup filterState shouldMuteInput windowX windowY");

    EXPECT_EQ (settings.at ("shouldMuteInput"), "1");
    EXPECT_EQ (settings.at ("windowX").getIntValue(), session.window.x);
    EXPECT_EQ (settings.at ("windowY").getIntValue(), session.window.y);

    // The device the framework picked by itself is not a choice it keeps.
    EXPECT_EQ (settings.at ("audioSetup"), "");

    const auto state = stateOf (settings);
    ASSERT_NE (state, nullptr) << settings.at ("filterState");
    EXPECT_FLOAT_EQ (state->freq, 6500.0f);
    EXPECT_FLOAT_EQ (state->thr, -14.0f);
    EXPECT_FLOAT_EQ (state->range, 8.0f);
    EXPECT_FALSE (state->bypass);
    EXPECT_EQ (state->ui, "");
    EXPECT_DOUBLE_EQ (state->winScale, 1.0); // the designed size fits this screen
}

TEST_F (StandaloneProgram, SecondStartRestoresTheStateTheWindowAndTheDevice)
{
    Remembered saved;
    saved.freq = 9000.0f;
    saved.thr = -30.0f;
    saved.range = 12.0f;
    saved.ui = "{\"note\":\"second start\"}";
    saved.winScale = 1.2;
    const auto filterState = onMessageThread ([&saved] { return filterStateFor (saved); });
    const juce::String stateFile ("/home/someone/takes/hushed.state");
    seed ({ { "filterState", filterState },
            { "windowX", "100" },
            { "windowY", "80" },
            { "shouldMuteInput", "0" },
            { "lastStateFile", stateFile } },
          "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"\" audioInputDeviceName=\"\"/>");

    const auto session = startAndClose();
    ASSERT_TRUE (session.windowShown) << session.printed;
    ASSERT_EQ (session.exitCode, std::optional<int> (0)) << session.printed;

    EXPECT_EQ (session.window.x, 100);
    EXPECT_EQ (session.window.y, 80);
    // The editor opens at the saved scale: 1.2 × 900 wide, within the window's frame.
    EXPECT_GE (session.window.width, 1080);
    EXPECT_LE (session.window.width, 1080 + 40);

    const auto settings = readSettings (settingsFileIn (home));
    EXPECT_EQ (settings.at ("shouldMuteInput"), "0");
    EXPECT_EQ (settings.at ("windowX"), "100");
    EXPECT_EQ (settings.at ("windowY"), "80");
    EXPECT_EQ (settings.at ("lastStateFile"), stateFile);
    const auto device = juce::parseXML (settings.at ("audioSetup"));
    ASSERT_NE (device, nullptr) << settings.at ("audioSetup");
    EXPECT_EQ (device->getTagName(), "DEVICESETUP");
    EXPECT_EQ (device->getStringAttribute ("deviceType"), "ALSA");

    const auto state = stateOf (settings);
    ASSERT_NE (state, nullptr);
    EXPECT_NEAR (state->freq, 9000.0f, 0.01f);
    EXPECT_NEAR (state->thr, -30.0f, 1.0e-4f);
    EXPECT_NEAR (state->range, 12.0f, 1.0e-4f);
    EXPECT_FALSE (state->bypass);
    EXPECT_EQ (state->ui, saved.ui);
    EXPECT_DOUBLE_EQ (state->winScale, 1.2);
}

TEST_F (StandaloneProgram, ReadsItsKeysWithTheirCaseAsWritten)
{
    Remembered saved;
    saved.thr = -40.0f;
    const auto filterState = onMessageThread ([&saved] { return filterStateFor (saved); });
    seed ({ { "FilterState", filterState } });

    const auto session = startAndClose();
    ASSERT_TRUE (session.windowShown) << session.printed;
    ASSERT_EQ (session.exitCode, std::optional<int> (0)) << session.printed;

    const auto settings = readSettings (settingsFileIn (home));
    const auto state = stateOf (settings);
    ASSERT_NE (state, nullptr);
    EXPECT_FLOAT_EQ (state->thr, -14.0f);
    ASSERT_EQ (settings.count ("FilterState"), 1u);
    EXPECT_EQ (settings.at ("FilterState"), filterState);
}

TEST_F (StandaloneProgram, RunsTwiceAtOnce)
{
    auto first = start ("first.log");
    ASSERT_TRUE (waitUntilUp (first).has_value()) << home.getChildFile ("first.log").loadFileAsString();

    auto second = start ("second.log");
    const auto secondWindow = waitUntilUp (second);
    EXPECT_TRUE (secondWindow.has_value()) << home.getChildFile ("second.log").loadFileAsString();
    EXPECT_FALSE (first.waitForExit (0ms).has_value());

    EXPECT_EQ (close (second), std::optional<int> (0));
    EXPECT_EQ (close (first), std::optional<int> (0));
}

// The program crashed on its way out when closed soon after it started: the framework unloaded the
// web view's libraries under a JavaScriptCore thread still waiting inside them.
TEST_F (StandaloneProgram, EndsCleanlyWhenClosedSoonAfterItStarts)
{
    for (const auto running : { 0ms, 250ms, 500ms, 750ms, 1000ms, 1500ms })
    {
        const auto session = startAndClose (running);
        ASSERT_TRUE (session.windowShown) << session.printed;
        EXPECT_EQ (session.exitCode, std::optional<int> (0))
            << "closed " << running.count() << " ms after the editor showed\n"
            << session.printed;
    }
}

// A "filterState" that holds no saved state: text that is not Base64 of a state, and the bytes of
// an XML tree of another kind.
struct BadState
{
    const char* name;
    juce::String filterState;
};

void PrintTo (const BadState& c, std::ostream* os)
{
    *os << c.name;
}

class StandaloneProgramWithBadState : public StandaloneProgram, public testing::WithParamInterface<BadState>
{
};

TEST_P (StandaloneProgramWithBadState, StartsAtTheDefaults)
{
    seed ({ { "filterState", GetParam().filterState } });

    const auto session = startAndClose();
    ASSERT_TRUE (session.windowShown) << session.printed;
    ASSERT_EQ (session.exitCode, std::optional<int> (0)) << session.printed;

    const auto state = stateOf (readSettings (settingsFileIn (home)));
    ASSERT_NE (state, nullptr);
    EXPECT_FLOAT_EQ (state->freq, 6500.0f);
    EXPECT_FLOAT_EQ (state->thr, -14.0f);
    EXPECT_FLOAT_EQ (state->range, 8.0f);
    EXPECT_FALSE (state->bypass);
    EXPECT_EQ (state->ui, "");
}

juce::String otherTree()
{
    juce::XmlElement other ("OTHERPLUGIN");
    other.setAttribute ("ui", "not ours");
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary (other, bytes);
    return bytes.toBase64Encoding();
}

INSTANTIATE_TEST_SUITE_P (Texts, StandaloneProgramWithBadState,
                          testing::Values (BadState { "NotAState", "12.not a saved state at all" },
                                           BadState { "AnotherTree", otherTree() }));

// What the program says to a command line, started with no display: a program that opened its
// window instead would find none and run on, until the time runs out. The help's cases expect
// exactly what --help prints.
struct CommandLine
{
    const char* name;
    juce::StringArray arguments;
    int code;
    juce::String out, err;
    bool help = false;
};

void PrintTo (const CommandLine& c, std::ostream* os)
{
    *os << c.name;
}

// With a home of its own, so that a program that started after all keeps its settings there.
ProgramResult runWithoutDisplay (const juce::StringArray& arguments)
{
    const ScratchFolder home;
    juce::StringArray command {
        "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.get().getFullPathName(), QW_STANDALONE
    };
    command.addArray (arguments);
    return runProgram (command, 60000);
}

TEST (StandaloneHelp, NamesTheProgramAndEveryOptionItTakes)
{
    const auto result = runWithoutDisplay ({ "--help" });
    ASSERT_TRUE (result.finished) << "still running: it started instead of answering";
    EXPECT_EQ (result.code, 0);
    EXPECT_EQ (result.err, "");
    const juce::String help (result.out);
    EXPECT_TRUE (help.startsWith ("Usage: verdigo-deess-lite [--help | --version]\n")) << help;
    for (const auto* part : { "\n  --help, -h ", "\n  --version ", "/.config/Verdigo Deess Lite.settings" })
        EXPECT_TRUE (help.contains (part)) << part << " in\n" << help;
}

// A version that cannot be written is not an answer: the program says so by its exit code.
TEST (StandaloneHelp, ExitsWithOneWhenItsAnswerCannotBeWritten)
{
    for (const auto* option : { "--version", "--help" })
    {
        const auto result = runProgram (
            { "/bin/sh", "-c", "exec env -u DISPLAY \"$0\" \"$1\" >/dev/full", QW_STANDALONE, option }, 60000);
        ASSERT_TRUE (result.finished) << option;
        EXPECT_EQ (result.code, 1) << option;
    }
}

class StandaloneCommandLine : public testing::TestWithParam<CommandLine>
{
};

TEST_P (StandaloneCommandLine, AnswersWithoutAWindow)
{
    const auto& c = GetParam();
    const auto result = runWithoutDisplay (c.arguments);
    ASSERT_TRUE (result.finished) << "still running: it started instead of answering";
    EXPECT_EQ (result.code, c.code);
    EXPECT_EQ (juce::String (result.out), c.help ? juce::String (runWithoutDisplay ({ "--help" }).out) : c.out);
    EXPECT_EQ (juce::String (result.err), c.err);
}

INSTANTIATE_TEST_SUITE_P (
    Arguments, StandaloneCommandLine,
    testing::Values (
        CommandLine { "Version", { "--version" }, 0, programName + " " QW_VERSION " by Quarrow\n", "" },
        CommandLine { "ShortHelp", { "-h" }, 0, "", "", true },
        CommandLine { "HelpBeforeVersion", { "--version", "--help" }, 0, "", "", true },
        CommandLine {
            "UnknownOption", { "--verbose" }, 2, "", "verdigo-deess-lite: unknown option --verbose (see --help)\n" },
        CommandLine { "UnknownAfterAKnownOne",
                      { "--version", "-x" },
                      2,
                      "",
                      "verdigo-deess-lite: unknown option -x (see --help)\n" },
        CommandLine { "AFile",
                      { "take.wav" },
                      2,
                      "",
                      "verdigo-deess-lite: takes no file or other argument: take.wav (see --help)\n" }),
    [] (const testing::TestParamInfo<CommandLine>& c) { return std::string (c.param.name); });
} // namespace
