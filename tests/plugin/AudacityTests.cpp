#include "Artefacts.h"
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

/*  Audacity, the editor most people who record a voice use, which on Debian takes plug-ins as LV2
    only. It runs under Xvfb with a configuration folder of the test's own and is driven through
    its scripting module (mod-script-pipe): a first start scans the plug-ins with the module off
    (its scan helper would open the pipes too), a second start with the module on imports a
    voice, applies the de-esser with moved settings and exports the result as 32-bit floats.

    Audacity 3.2 takes no LV2 settings from a scripting command: it lists none for any LV2 effect
    and plays the defaults whatever the command names (Calf's de-esser the same). A user preset
    does reach the ports: the settings are saved as one, where Audacity keeps the presets a user
    saves in its effect window, and the command applies it by name. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

// One section of an Audacity configuration file: its keys and values.
std::map<juce::String, juce::String> configSection (const juce::File& file, const juce::String& header)
{
    std::map<juce::String, juce::String> keys;
    bool inside = false;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        if (line.startsWithChar ('['))
            inside = line == header;
        else if (inside && line.containsChar ('='))
            keys[line.upToFirstOccurrenceOf ("=", false, false)] = line.fromFirstOccurrenceOf ("=", false, false);
    }
    return keys;
}

// The configuration without a section (a killed run leaves its project there, and the next start
// would offer to recover it).
void dropSection (const juce::File& file, const juce::String& header)
{
    juce::StringArray kept;
    bool inside = false;
    for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        if (line.startsWithChar ('['))
            inside = line == header;
        if (! inside)
            kept.add (line);
    }
    file.replaceWithText (kept.joinIntoString ("\n") + "\n");
}

/*  One session on the scripting pipes, named per user in the temporary folder. Each command's
    answer ends with its "BatchCommand finished" line and an empty line. */
class ScriptPipe
{
public:
    explicit ScriptPipe (std::chrono::milliseconds limit)
    {
        // The module has opened its end once a writer can open ours without blocking.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (toAudacity < 0 && std::chrono::steady_clock::now() < end)
        {
            toAudacity = open (pipePath ("to").toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (toAudacity < 0)
                std::this_thread::sleep_for (100ms);
        }
        if (toAudacity >= 0)
            fromAudacity = open (pipePath ("from").toRawUTF8(), O_RDONLY | O_NONBLOCK);
    }

    ~ScriptPipe()
    {
        for (auto fd : { toAudacity, fromAudacity })
            if (fd >= 0)
                close (fd);
    }

    bool isOpen() const noexcept { return toAudacity >= 0 && fromAudacity >= 0; }

    static juce::String pipePath (const juce::String& direction)
    {
        return "/tmp/audacity_script_pipe." + direction + "." + juce::String ((int) getuid());
    }

    // The answer to a command; empty when none came within the time.
    juce::String command (const juce::String& text, std::chrono::milliseconds limit = 60s)
    {
        const auto line = text + "\n";
        if (write (toAudacity, line.toRawUTF8(), line.getNumBytesAsUTF8()) < 0)
            return {};

        juce::String answer;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd fd { fromAudacity, POLLIN, 0 };
            if (poll (&fd, 1, 100) > 0)
            {
                char chunk[4096];
                const auto got = read (fromAudacity, chunk, sizeof (chunk));
                if (got > 0)
                    answer += juce::String::fromUTF8 (chunk, (int) got);
            }
            if (answer.contains ("BatchCommand finished:") && answer.endsWith ("\n\n"))
                return answer;
        }
        return {};
    }

private:
    int toAudacity = -1, fromAudacity = -1;
};

TEST (Audacity, ListsTheDeEsserAndAppliesAUserPresetAsTheRenderer)
{
    constexpr double rate = 48000.0;
    const juce::String presetName = "Softer highs";
    ScratchFolder scratch;
    const auto home = scratch.file ("home");
    const auto config = home.getChildFile (".config/audacity");
    const auto settings = config.getChildFile ("audacity.cfg");
    ASSERT_TRUE (config.createDirectory() && scratch.file ("temp").createDirectory());
    // No welcome window; projects in the test's own folder; WAV exports as 32-bit floats.
    ASSERT_TRUE (settings.replaceWithText ("[GUI]\nShowSplashScreen=0\n[Directories]\nTempDir="
                                           + scratch.file ("temp").getFullPathName()
                                           + "\n[FileFormats]\n[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n"));
    juce::StringPairArray environment;
    environment.set ("LV2_PATH", lv2Bundle().getParentDirectory().getFullPathName());

    // First start: the scan. It registers the plug-in, then the program is ended.
    const auto registry = config.getChildFile ("pluginregistry.cfg");
    const auto entry = "[pluginregistry/Effect/base64\\:"
        + juce::Base64::toBase64 ("Effect_LV2_Quarrow_Verdigo Deess Lite_" + lv2Uri()).replace ("=", "\\=") + "]";
    {
        ProgramRun scan (audacityProgram(), home, scratch.file ("scan.log"), {}, environment);
        ASSERT_TRUE (scan.started());
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (configSection (registry, entry).count ("Valid") == 0 && std::chrono::steady_clock::now() < end
               && ! scan.waitForExit (250ms))
            ;
        scan.terminate (10s);
    }
    auto registered = configSection (registry, entry);
    EXPECT_EQ (registered["Path"], lv2Uri());
    EXPECT_EQ (registered["Name"], "Verdigo Deess Lite");
    EXPECT_EQ (registered["Vendor"], "Quarrow");
    ASSERT_EQ (registered["Valid"], "1") << registry.loadFileAsString().substring (0, 2000);
    EXPECT_EQ (registered["Enabled"], "1");

    // The moved settings as a user preset, keyed as Audacity keys its LV2 effects' settings: by
    // family, vendor and name, and each input control port by its name.
    const auto presetGroup = "[pluginsettings/base64\\:"
        + juce::Base64::toBase64 ("Effect_LV2_Quarrow_Verdigo Deess Lite").replace ("=", "\\=")
        + "/private/UserPresets/" + presetName + "]";
    const auto pluginSettings = config.getChildFile ("pluginsettings.cfg");
    ASSERT_TRUE (pluginSettings.appendText (
        "\n" + presetGroup
        + "\nParameters=Enabled=\"1\" Free_Wheeling=\"0\" Frequency=\"6500\" Range=\"10\" Threshold=\"-24\"\n"));

    // Second start, with the scripting module on and nothing left to recover.
    dropSection (settings, "[ActiveProjects]");
    ASSERT_TRUE (
        settings.replaceWithText (settings.loadFileAsString().replace ("mod-script-pipe=4", "mod-script-pipe=1")));
    for (const auto& f : scratch.file ("temp").findChildFiles (juce::File::findFiles, false))
        f.deleteFile();
    for (const auto* direction : { "to", "from" })
        juce::File (ScriptPipe::pipePath (direction)).deleteFile();

    XSession x;
    ASSERT_TRUE (x.isOpen());
    ProgramRun audacity (audacityProgram(), home, scratch.file ("audacity.log"), {}, environment);
    ASSERT_TRUE (audacity.started());
    // The scan helper that runs at each start opens the pipes too: the session waits for the
    // main window, which comes after it.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (! x.findWindow (audacity.processId(), "Audacity") && std::chrono::steady_clock::now() < end
           && ! audacity.waitForExit (100ms))
        ;
    ASSERT_TRUE (x.findWindow (audacity.processId(), "Audacity").has_value());
    std::this_thread::sleep_for (2s);
    ScriptPipe pipe (30s);
    ASSERT_TRUE (pipe.isOpen());

    // Listed as a command, under the id made from its name.
    const auto commands = pipe.command ("GetInfo: Type=Commands Format=JSON");
    EXPECT_TRUE (commands.contains ("\"id\":\"VerdigoDeessLite\"")) << commands.substring (0, 2000);

    const auto input = testVoice (rate, 2.0);
    ASSERT_TRUE (writeAudio (scratch.file ("in.wav"), input, rate));
    for (const auto& c :
         { "Import2: Filename=\"" + scratch.file ("in.wav").getFullPathName() + "\"", juce::String ("SelectAll:"),
           "VerdigoDeessLite: Use_Preset=\"User Preset:" + presetName + "\"",
           "Export2: Filename=\"" + scratch.file ("out.wav").getFullPathName() + "\" NumChannels=2" })
    {
        const auto answer = pipe.command (c);
        ASSERT_TRUE (answer.contains ("BatchCommand finished: OK")) << c << ": " << answer;
    }

    // Audacity ignores the latency port: its output is the plug-in's at the preset's settings,
    // late by the look-ahead.
    const auto compared =
        compareWithEngine (scratch.file ("out.wav"), input, rate, { "--thr", "-24", "--range", "10" });
    ASSERT_EQ (compared.failure, "");
    EXPECT_LE (compared.atSettings, 1.0e-6f);
    EXPECT_GT (compared.atDefaults, 0.01f);
}
} // namespace
