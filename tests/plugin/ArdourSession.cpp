/*
 * Prepares a private HOME for Ardour and runs Ardour's tools in it. The caller's home folder ties
 * the steps together: the settings go in first, then a script or the VST3 scanner runs with HOME
 * pointing there. The window function works on a session file already saved by such a script, and
 * edits it before Ardour opens it. Failures come back as values, a false, a default result or a
 * text giving the reason, so the calling test decides what to do.
 */
#include "ArdourSession.h"

#include "Artefacts.h"

namespace qw::test
{
namespace
{
// DEVICE is a placeholder filled in by prepareArdourHome. The replacement is case-sensitive, so
// the attribute names device and input-device stay as they are. The name lands inside a quoted XML
// attribute and must be valid there.
const char* const ardourSettings = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
    <Option name="try-autostart-engine" value="1"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="DEVICE" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="1 in, 1 out, Silence" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
)xml";
} // namespace

bool prepareArdourHome (const juce::File& home, const juce::String& device)
{
    const auto settings = home.getChildFile (".config/ardour7");
    // The chain stops at the first step that fails, and an existing marker file counts as created,
    // so a second call on the same home just rewrites the config.
    return settings.createDirectory() && settings.getChildFile (".a7").create() // a user who has been here before
        && settings.getChildFile ("config").replaceWithText (juce::String (ardourSettings).replace ("DEVICE", device));
}

ProgramResult runArdourLua (const juce::File& home, const juce::String& script, const juce::File& sessionFolder)
{
    const auto file = home.getChildFile ("script.lua");
    if (! file.replaceWithText (script))
        return {};
    // env sets the variables for the child process alone; the test's own environment is unchanged.
    juce::StringArray command { "env", "HOME=" + home.getFullPathName() };
    command.addArray (ardourPluginPaths());
    command.addArray ({ "QW_SESSION_FOLDER=" + sessionFolder.getFullPathName(), "QW_PLUGIN_URI=" + lv2Uri(),
                        QW_ARDOUR_LUA, file.getFullPathName() });
    return runProgram (command, 120000);
}

juce::StringArray ardourPluginPaths()
{
    // The parent folders are given because a search path names the folders that hold bundles, not
    // the bundles themselves.
    return { "LV2_PATH=" + lv2Bundle().getParentDirectory().getFullPathName(),
             "VST3_PATH=" + vst3Bundle().getParentDirectory().getFullPathName() };
}

juce::String scanTheVst3ForArdour (const juce::File& home)
{
    // Ardour takes a cache only when it is newer than the module by its whole seconds: a module
    // just built is given a moment first.
    const auto built = vst3Module().getLastModificationTime();
    // A module built 0.5 seconds ago waits about 1.5 seconds more; an older one passes straight
    // through.
    while (juce::Time::getCurrentTime() - built < juce::RelativeTime::seconds (2.0))
        juce::Thread::sleep (100);
    const auto scanner = ardourVst3Scanner();
    const auto run = runProgram ({ "env", "LD_LIBRARY_PATH=" + scanner.getParentDirectory().getFullPathName(),
                                   "HOME=" + home.getFullPathName(), scanner.getFullPathName(), "-f",
                                   vst3Bundle().getFullPathName() });
    if (! run.finished || run.code != 0)
        return "the scanner failed: " + run.output;
    // Exactly one cache is accepted, so a home already holding another bundle's cache fails too.
    const auto caches = home.getChildFile (".cache/ardour7/vst").findChildFiles (juce::File::findFiles, false, "*.v3i");
    return caches.size() == 1 ? "" : "the scanner wrote no cache where Ardour reads it: " + run.output;
}
juce::String openThePluginWindowIn (const juce::File& sessionFile, const juce::String& uniqueId)
{
    auto session = juce::parseXML (sessionFile);
    if (session == nullptr)
        return "the session does not parse";
    juce::String route, processor;
    if (auto* routes = session->getChildByName ("Routes"))
        for (auto* r : routes->getChildWithTagNameIterator ("Route"))
            if (r->getStringAttribute ("name") == "Voice")
            {
                route = r->getStringAttribute ("id");
                for (auto* p : r->getChildWithTagNameIterator ("Processor"))
                    if (p->getStringAttribute ("unique-id") == uniqueId)
                        processor = p->getStringAttribute ("id");
            }
    // A session without a Routes element also ends here, since both ids are still empty.
    if (route.isEmpty() || processor.isEmpty())
        return "no Voice track with the plug-in on it";

    // The session tree owns the new elements, so this pointer is good only while session lives.
    auto* window =
        session->createNewChildElement ("Extra")->createNewChildElement ("UI")->createNewChildElement ("Window");
    // Route 12 with processor 34 gives "P-12-34".
    window->setAttribute ("name", "P-" + route + "-" + processor);
    window->setAttribute ("visible", 1);
    window->setAttribute ("x-off", 0);
    window->setAttribute ("y-off", 0);
    window->setAttribute ("x-size", -1);
    window->setAttribute ("y-size", -1);
    window->setAttribute ("custom-ui", 1);
    return session->writeTo (sessionFile) ? "" : "the session cannot be written";
}
} // namespace qw::test
