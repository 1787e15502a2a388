#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>

/*  The standalone program's entry point. The framework's standalone application opens its window
    whatever the command line holds; here --help and --version answer first, without a display,
    and anything else the program does not take is refused, so a typing slip never opens a window
    that feeds the microphone to the speakers. The web view's helper process is this program
    started again with the framework's own flag, which goes to the framework untouched. */

// Made by the framework's standalone client: its application, with the product's settings file.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
constexpr const char* usage =
    "Usage: verdigo-deess-lite [--help | --version]\n"
    "\n"
    "The de-esser " JucePlugin_Name " between your audio input and output, in a window of its own.\n"
    "The audio device, the input muting and the saved settings are under Options; the settings are\n"
    "kept in ~/.config/" JucePlugin_Name ".settings.\n"
    "\n"
    "  --help, -h   this text\n"
    "  --version    the version, then exit\n"
    "\n"
    "Exit codes: 0 done, 1 the answer could not be written, 2 an argument it does not take.\n";

bool is (const char* argument, const char* name)
{
    return std::strcmp (argument, name) == 0;
}

// The answer to a command line with arguments, as the program's exit code.
int answer (int argc, char* argv[])
{
    bool help = false, version = false;
    for (int i = 1; i < argc; ++i)
    {
        if (is (argv[i], "--help") || is (argv[i], "-h"))
            help = true;
        else if (is (argv[i], "--version"))
            version = true;
        else
        {
            std::fprintf (stderr, "verdigo-deess-lite: %s %s (see --help)\n",
                          argv[i][0] == '-' ? "unknown option" : "takes no file or other argument:", argv[i]);
            return 2;
        }
    }
    if (help)
        std::fputs (usage, stdout);
    else if (version)
        std::puts (JucePlugin_Name " " JucePlugin_VersionString " by " JucePlugin_Manufacturer);
    return std::fflush (stdout) == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc > 1 && ! is (argv[1], "--juce-gtkwebkitfork-child"))
        return answer (argc, argv);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
