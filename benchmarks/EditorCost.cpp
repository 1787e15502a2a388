/*  What the editor costs where users run it: the framework's standalone holder and window, as the
    program runs them, around the product's processor, with audio from the default device. Over a
    span it reports the CPU of this program (its message thread, where the editor's native side
    runs, apart from its other threads), of the web view's helper and of WebKit's processes, as %
    of one core, the editor's sum (message thread, helper and WebKit), the X server's share, and
    what the page itself counted: the frames it drew, the longest time between two, and how long
    it stood at rest.

        deess-editor-cost CASE SECONDS [--every-frame] [PAGE-SCRIPT]

    CASE: flowing (input on, design size), silence (input muted; measured once the page is at
    rest), minimised, unmapped (the window hidden), zoom150 (the size menu at 150 %).
    --every-frame: the page draws at every animation frame instead of pacing its frames, the
    page to measure the paced one against. PAGE-SCRIPT, for experiments: a script evaluated in
    the page before the span; what its `qwCostNote()` returns at the end is printed as
    "# CASE: NOTE" on standard error. benchmarks/editor-cost runs every case under Xvfb with
    paced audio. */

#include <QwShell/ShellEditor.h>
#include <QwShell/ShellProcessor.h>
#include <support/MessageThread.h>
#include <support/PageScript.h>
#include <support/ProcessTree.h>
#include <support/StandaloneInProcess.h>

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

juce::JUCEApplicationBase* noApplication()
{
    return nullptr;
}

/*  The X server this program draws to (Xvfb under the benchmark): the helper's drawing is paid for
    there too, and more or less of it depending on how the web view hands its frames over, so it is
    counted apart. Found by the display number in its command line; 0 when there is none. */
pid_t xServer()
{
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || display[0] != ':')
        return 0;
    const std::string wanted (display, std::strcspn (display, "."));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc", error))
    {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of ("0123456789") != std::string::npos)
            continue;
        const auto command = readProcFile ((entry.path() / "cmdline").string());
        std::vector<std::string> arguments;
        for (size_t at = 0; at < command.size(); at = command.find ('\0', at) + 1)
            arguments.emplace_back (command.c_str() + at);
        if (arguments.empty() || std::filesystem::path (arguments[0]).filename() != "Xvfb")
            continue;
        if (std::find (arguments.begin(), arguments.end(), wanted) != arguments.end())
            return static_cast<pid_t> (std::stoi (name));
    }
    return 0;
}

// Clock ticks used so far, by part: "message" (this program's main thread, the message thread,
// where the editor's native side and the window run), "other" (its other threads: the audio
// device and the processing), "helper" (the web view's child), "webkit" (all the helper started)
// and "xserver" (the X server's whole process).
std::map<std::string, long long> ticksByPart()
{
    std::map<std::string, long long> parts { { "message", 0 }, { "other", 0 }, { "helper", 0 }, { "webkit", 0 } };
    const auto self = getpid();
    for (const auto& task :
         juce::File ("/proc/" + juce::String (self) + "/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto used = cpuTicks (task.getChildFile ("stat").getFullPathName().toStdString());
        parts[task.getFileName() == juce::String (self) ? "message" : "other"] += used;
    }

    std::vector<std::pair<int, std::string>> pending;
    for (const auto child : childrenOf (self))
        pending.emplace_back (child, "helper");
    while (! pending.empty())
    {
        const auto [pid, part] = pending.back();
        pending.pop_back();
        parts[part] += cpuTicks ("/proc/" + std::to_string (pid) + "/stat");
        for (const auto grandchild : childrenOf (pid))
            pending.emplace_back (grandchild, "webkit");
    }
    static const auto server = xServer();
    parts["xserver"] = server != 0 ? cpuTicks ("/proc/" + std::to_string (server) + "/stat") : 0;
    return parts;
}

/*  For experiments: QW_EDITOR_COST_WEBKIT=property=value[,property=value...] sets integer, boolean
    or enumerated properties of the web view's WebKitSettings in the helper, as if the framework
    had set them (hardware-acceleration-policy=1 draws through WebKit's compositor, for example).
    The helper runs from this program, so they are applied here: when the framework puts the new
    view into its window, before the view is shown or loads anything. The libraries are the ones
    the framework opens. */
struct WebViewSettingsExperiment
{
    template <typename Function>
    static Function find (const char* library, const char* name)
    {
        return reinterpret_cast<Function> (dlsym (dlopen (library, RTLD_NOW), name));
    }

    static unsigned long type (const char* library, const char* getter)
    {
        return find<unsigned long (*)()> (library, getter)();
    }

    // A GSignalEmissionHook on every widget's "parent-set": its first value is the widget.
    static int onParentSet (void*, unsigned, const void* values, void*)
    {
        using IsA = int (*) (void*, unsigned long);
        using Peek = void* (*) (const void*);
        using GetSettings = void* (*) (void*);
        using Set = void (*) (void*, const char*, ...);
        static const auto isA = find<IsA> ("libgobject-2.0.so.0", "g_type_check_instance_is_a");
        static const auto peek = find<Peek> ("libgobject-2.0.so.0", "g_value_peek_pointer");
        static const auto webViewType = type ("libwebkit2gtk-4.1.so.0", "webkit_web_view_get_type");

        auto* widget = peek (values);
        if (! isA (widget, webViewType))
            return 1;

        auto* settings = find<GetSettings> ("libwebkit2gtk-4.1.so.0", "webkit_web_view_get_settings") (widget);
        const auto set = find<Set> ("libgobject-2.0.so.0", "g_object_set");
        for (const auto& item : juce::StringArray::fromTokens (std::getenv ("QW_EDITOR_COST_WEBKIT"), ",", ""))
            set (settings, item.upToFirstOccurrenceOf ("=", false, false).trim().toRawUTF8(),
                 item.fromFirstOccurrenceOf ("=", false, false).getIntValue(), nullptr);
        return 0; // once
    }

    static void install()
    {
        if (std::getenv ("QW_EDITOR_COST_WEBKIT") == nullptr)
            return;
        const auto widgetType = type ("libgtk-3.so.0", "gtk_widget_get_type");
        find<void* (*) (unsigned long)> ("libgobject-2.0.so.0", "g_type_class_ref") (widgetType);
        const auto parentSet = find<unsigned (*) (const char*, unsigned long)> (
            "libgobject-2.0.so.0", "g_signal_lookup") ("parent-set", widgetType);
        using AddHook = unsigned long (*) (unsigned, unsigned, int (*) (void*, unsigned, const void*, void*), void*,
                                           void (*) (void*));
        find<AddHook> ("libgobject-2.0.so.0", "g_signal_add_emission_hook") (parentSet, 0, onParentSet, nullptr,
                                                                             nullptr);
    }
};

class Run : public StandaloneInProcess
{
public:
    Run() : StandaloneInProcess ("qw_editor_cost") { open(); }

    juce::var evaluate (const juce::String& script)
    {
        return evaluateInPage (*editor()->getBrowser(), script).value_or (juce::var ("!timeout"));
    }

    bool comesTo (const std::function<bool()>& condition) { return eventually (condition, 30s); }
};

int measure (const juce::String& which, int seconds, bool everyFrame, const juce::String& pageScript)
{
    Run run;
    if (! run.comesTo ([&run] { return run.editor() != nullptr && run.editor()->isPageReady(); }))
    {
        std::fprintf (stderr, "deess-editor-cost: the page never said \"ready\"\n");
        return 1;
    }

    const auto muted = which == "silence";
    onMessageThread (
        [&run, muted]
        {
            run.window->getPluginHolder()->getMuteInputValue().setValue (muted);
            return true;
        });

    if (which == "zoom150")
    {
        run.evaluate ("(function () { const m = document.getElementById('winSize'); m.value = '1.5'; "
                      "m.dispatchEvent(new Event('change')); return true; })()");
        if (! run.comesTo ([&run] { return run.editor()->getWidth() == 1350; }))
        {
            std::fprintf (stderr, "deess-editor-cost: the editor did not grow to 150 %%\n");
            return 1;
        }
    }

    // The page paces its frames in this web view; the switch makes it draw at every animation
    // frame, for the pair measured against it.
    if (run.evaluate ("DeessLite.pacing.paced") != juce::var (true)
        || run.evaluate (juce::String ("DeessLite.pacing.everyFrame(") + (everyFrame ? "true" : "false") + ")")
            != juce::var (everyFrame))
    {
        std::fprintf (stderr, "deess-editor-cost: the page does not pace its frames here, or ignored the switch\n");
        return 1;
    }

    if (which == "minimised" || which == "unmapped")
    {
        onMessageThread (
            [&run, &which]
            {
                if (which == "minimised")
                    run.window->setMinimised (true);
                else
                    run.window->setVisible (false);
                return true;
            });
        if (! run.comesTo ([&run] { return ! run.editor()->getBrowser()->isVisible(); }))
        {
            std::fprintf (stderr, "deess-editor-cost: the web view stayed shown\n");
            return 1;
        }
    }

    // An experiment's own script: it may change how the page draws, and may leave a note.
    if (pageScript.isNotEmpty() && run.evaluate (pageScript).toString() == "!error")
    {
        std::fprintf (stderr, "deess-editor-cost: the page script failed\n");
        return 1;
    }

    // Start-up and the change of case settle first; silence is measured from when the page is at
    // rest (its last sounds have faded from the meters and the scene).
    std::this_thread::sleep_for (5s);
    if (which == "silence" && ! pageComesTo (*run.editor()->getBrowser(), "DeessLite.pacing.frames().rest", 60s))
    {
        std::fprintf (stderr, "deess-editor-cost: the page never came to rest in silence\n");
        return 1;
    }
    run.evaluate ("DeessLite.pacing.reset(); true");
    const auto before = ticksByPart();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const auto after = ticksByPart();
    const auto span = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // The page's own count of the frames it drew over the span (while hidden it draws none, and
    // its clock may stand: the span is then this program's).
    const auto frames = run.evaluate ("DeessLite.pacing.frames()");
    const auto drawn = (int) frames["count"];

    const auto note = run.evaluate ("typeof qwCostNote === 'function' ? JSON.stringify(qwCostNote()) : ''").toString();
    if (note.isNotEmpty())
        std::fprintf (stderr, "# %s: %s\n", which.toRawUTF8(), note.toRawUTF8());

    const auto ticks = static_cast<double> (sysconf (_SC_CLK_TCK));
    const auto percent = [&] (const char* part) { return 100.0 * (after.at (part) - before.at (part)) / ticks / span; };
    std::printf ("%s\t%s\t%.1f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%d\t%.1f\t%.1f\t%.1f\n", which.toRawUTF8(),
                 everyFrame ? "every" : "paced", span, percent ("message"), percent ("other"), percent ("helper"),
                 percent ("webkit"), percent ("message") + percent ("helper") + percent ("webkit"), percent ("xserver"),
                 drawn, drawn / span, drawn > 1 ? (double) frames["longest"] : 0.0, (double) frames["restMs"] / 1000.0);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
    {
        WebViewSettingsExperiment::install();
        return juce_gtkWebkitMain (argc, argv);
    }

    const juce::StringArray cases { "flowing", "silence", "minimised", "unmapped", "zoom150" };
    const auto everyFrame = argc >= 4 && std::strcmp (argv[3], "--every-frame") == 0;
    const auto scriptAt = everyFrame ? 4 : 3;
    if (argc < 3 || argc > scriptAt + 1 || ! cases.contains (argv[1]) || std::atoi (argv[2]) <= 0)
    {
        std::fprintf (stderr,
                      "usage: deess-editor-cost flowing|silence|minimised|unmapped|zoom150 SECONDS "
                      "[--every-frame] [PAGE-SCRIPT]\n");
        return 2;
    }
    const auto pageScript = argc > scriptAt ? juce::File (argv[scriptAt]).loadFileAsString() : juce::String();
    if (argc > scriptAt && pageScript.isEmpty())
    {
        std::fprintf (stderr, "deess-editor-cost: no script in %s\n", argv[scriptAt]);
        return 2;
    }

    // The program's own application object is not made here, so the framework starts the web
    // view's helper from this executable, as it does for the standalone program.
    juce::JUCEApplicationBase::createInstance = noApplication;
    juce::ScopedJuceInitialiser_GUI framework;

    int result = 1;
    std::thread work (
        [&]
        {
            result = measure (argv[1], std::atoi (argv[2]), everyFrame, pageScript);
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    work.join();
    return result;
}
