// Before the X headers, whose macros (None, Status) clash with its names.
#include <gtest/gtest.h>

// The framework declares its X11 calls only with the X headers in view.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <support/MessageThread.h>
#include <support/PageScript.h>
#include <support/ProcessTree.h>
#include <support/Programs.h>
#include <support/StandaloneInProcess.h>
#include <support/XSession.h>

#include <QwShell/ShellEditor.h>
#include <QwShell/WebViewPlatform.h>
#include <deess-lite/Plugin.h>

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <set>

/*  The editor's window where users meet it: under a real window manager (openbox), in the
    framework's standalone window, hidden and shown, resized from outside, killed. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

// The process and everything below it, as "pid start-time" pairs, so that a reused id is no match.
std::set<std::string> processTree (pid_t root)
{
    std::set<std::string> found;
    std::vector<pid_t> pending { root };
    while (! pending.empty())
    {
        const auto pid = pending.back();
        pending.pop_back();
        const auto fields = statFields ("/proc/" + std::to_string (pid) + "/stat");
        if (fields.size() <= 22 - 3)
            continue;
        found.insert (std::to_string (pid) + " " + fields[22 - 3]);
        for (const auto child : childrenOf (pid))
            pending.push_back (child);
    }
    return found;
}

std::set<std::string> stillAlive (const std::set<std::string>& processes)
{
    std::set<std::string> alive;
    for (const auto& p : processes)
    {
        const auto pid = p.substr (0, p.find (' '));
        const auto now = processTree (std::stoi (pid));
        if (now.count (p) != 0)
        {
            const auto stat = readProcFile ("/proc/" + pid + "/stat");
            if (stat.find (") Z ") == std::string::npos)
                alive.insert (p + " " + readProcFile ("/proc/" + pid + "/comm"));
        }
    }
    return alive;
}

// Asks the condition on the test's thread until it holds; false when it never did in ten seconds.
bool becomes (const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (20ms);
    }
    return true;
}

// A window's area as the framework's rectangles give it.
juce::Rectangle<int> rectangle (const WindowPlace& place)
{
    return { place.x, place.y, place.width, place.height };
}

// What the screen showed in an area, row by row as 0xRRGGBB.
struct Picture
{
    Picture (const XSession& screen, juce::Rectangle<int> shown)
        : area (shown)
        , pixels (screen.pixels (shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight()))
    {
    }

    bool isComplete() const
    {
        return ! area.isEmpty() && pixels.size() == (size_t) area.getWidth() * (size_t) area.getHeight();
    }

    std::uint32_t at (int x, int y) const
    {
        return pixels[(size_t) ((y - area.getY()) * area.getWidth() + x - area.getX())];
    }

    juce::Rectangle<int> area;
    std::vector<std::uint32_t> pixels;
};

// The share of a part of the picture whose pixels are near white.
double nearWhiteShare (const Picture& picture, juce::Rectangle<int> part)
{
    part = part.getIntersection (picture.area);
    if (! picture.isComplete() || part.isEmpty())
        return 1.0;
    int white = 0, all = 0;
    for (int y = part.getY(); y < part.getBottom(); y += 4)
        for (int x = part.getX(); x < part.getRight(); x += 4, ++all)
        {
            const auto pixel = picture.at (x, y);
            const auto r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
            white += std::min ({ r, g, b }) >= 200 ? 1 : 0;
        }
    return static_cast<double> (white) / all;
}

/*  A row or column of the picture more than half of whose pixels are near white, light and
    untinted as white or the framework's light grey are (the muted-input banner's pale yellow is
    not): where a window showed something other than the dark page, or nothing at all. Empty when
    there is none. */
std::string nearWhiteStrip (const Picture& picture)
{
    if (! picture.isComplete())
        return "no picture";
    const auto width = picture.area.getWidth(), height = picture.area.getHeight();
    std::vector<int> rows ((size_t) height), columns ((size_t) width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = picture.pixels[(size_t) (y * width + x)];
            const auto [lowest, highest] = std::minmax ({ (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff });
            if (lowest >= 200 && highest - lowest <= 24)
            {
                ++rows[(size_t) y];
                ++columns[(size_t) x];
            }
        }
    for (int y = 0; y < height; ++y)
        if (2 * rows[(size_t) y] > width)
            return "row " + std::to_string (y);
    for (int x = 0; x < width; ++x)
        if (2 * columns[(size_t) x] > height)
            return "column " + std::to_string (x);
    return {};
}

// The framework's standalone window, as the program opens it, around the product's processor.
class StandaloneWindow : public testing::Test, protected StandaloneInProcess
{
protected:
    StandaloneWindow() : StandaloneInProcess ("qw_window") {}

    void SetUp() override
    {
        ASSERT_TRUE (manager.isRunning()) << "openbox did not start";
        ASSERT_NE (screen.display, nullptr);
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override { close(); }

    ::Window topLevel() const
    {
        return onMessageThread ([this] { return reinterpret_cast<::Window> (window->getPeer()->getNativeHandle()); });
    }

    juce::var evaluate (const juce::String& script)
    {
        return evaluateInPage (*editor()->getBrowser(), script).value_or (juce::var ("!timeout"));
    }

    // The editor's area in its window, in the X server's pixels.
    juce::Rectangle<int> editorInWindow() const
    {
        return onMessageThread (
            [this]
            {
                auto* peer = window->getPeer();
                return (peer->getComponent().getLocalArea (editor(), editor()->getLocalBounds()).toDouble()
                        * peer->getPlatformScaleFactor())
                    .toNearestInt();
            });
    }

    // The web view fills exactly the editor's area, and the page exactly the web view.
    bool pageFillsTheEditor()
    {
        const auto expected = editorInWindow();
        const auto shown = rectangle (screen.areaOf (screen.webViewWindowIn (topLevel()), topLevel()));
        const auto page = evaluate ("[window.innerWidth, window.innerHeight]");
        return shown == expected && page.size() == 2 && (int) page[0] == expected.getWidth()
            && (int) page[1] == expected.getHeight();
    }

    juce::String describe()
    {
        const auto shown = rectangle (screen.areaOf (screen.webViewWindowIn (topLevel()), topLevel()));
        return "editor " + editorInWindow().toString() + ", web view " + shown.toString() + ", page "
            + juce::JSON::toString (evaluate ("[window.innerWidth, window.innerHeight]"), true);
    }

    WindowManager manager;
    XSession screen;
};

// Keeps out the white web view that showed for up to a second before the dark page painted, and
// a white strip where the window showed before what it holds had caught up with its size.
TEST_F (StandaloneWindow, NoFrameOfTheFirstSecondIsNearWhite)
{
    open();
    ASSERT_TRUE (eventually ([this] { return editor() != nullptr; }));
    const auto end = std::chrono::steady_clock::now() + 1s;
    int frames = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        // Where the window really is, and the editor's place in it. The window manager may move the
        // window at any moment: with the server held, the place read is the place grabbed.
        const auto shown = topLevel();
        const auto inWindow = editorInWindow();
        screen.hold();
        const auto whole = rectangle (screen.areaOf (shown));
        const auto viewable = ! whole.isEmpty() && ! inWindow.isEmpty() && screen.isViewable (shown);
        const Picture picture (screen, viewable ? whole : juce::Rectangle<int>());
        screen.letGo();
        if (viewable)
        {
            ++frames;
            const auto area = inWindow + whole.getPosition();
            EXPECT_LT (nearWhiteShare (picture, area), 0.05) << "frame " << frames << " at " << area.toString();
            EXPECT_EQ (nearWhiteStrip (picture), "") << "frame " << frames << " of the window at " << whole.toString();
        }
        std::this_thread::sleep_for (30ms);
    }
    EXPECT_GT (frames, 10);
    ASSERT_TRUE (eventually ([this] { return editor()->isPageReady(); }));
}

// Keeps out a page left where it was when the banner went (a grey band above, the footer cut) and
// a page stretched past its area after the window manager resized the window.
TEST_F (StandaloneWindow, ThePageFillsTheEditorAfterTheBannerAndAResizeFromOutside)
{
    open();
    ASSERT_TRUE (eventually ([this] { return editor() != nullptr && editor()->isPageReady(); }));
    ASSERT_TRUE (becomes ([this] { return pageFillsTheEditor(); })) << "at opening: " << describe();

    // Unticking "Mute audio input" removes the banner above the editor.
    const auto withBanner = editorInWindow();
    onMessageThread (
        [this]
        {
            window->getPluginHolder()->getMuteInputValue().setValue (false);
            return true;
        });
    ASSERT_TRUE (becomes ([&] { return editorInWindow().getY() < withBanner.getY(); }));
    EXPECT_TRUE (becomes ([this] { return pageFillsTheEditor(); })) << "without the banner: " << describe();

    // Larger, and still on the 1280 x 800 screen. A request the window manager receives while the
    // program still resizes its window for the banner may be overtaken, so it is made again.
    bool grown = false;
    for (int attempt = 0; attempt < 3 && ! grown; ++attempt)
    {
        screen.resizeFromOutside (topLevel(), 1100, 690);
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (! grown && std::chrono::steady_clock::now() < end)
        {
            grown = editorInWindow().getWidth() != withBanner.getWidth();
            std::this_thread::sleep_for (20ms);
        }
    }
    ASSERT_TRUE (grown) << describe();
    EXPECT_TRUE (becomes ([this] { return pageFillsTheEditor(); })) << "after the resize: " << describe();
    const auto resized = editorInWindow();
    EXPECT_NEAR ((double) resized.getWidth() / resized.getHeight(), 900.0 / 560.0, 0.01);
    EXPECT_DOUBLE_EQ (onMessageThread ([this] { return editor()->getWebScale(); }), 1.0);
    // The size menu keeps the mode it had; the face scales to the new size.
    EXPECT_EQ (evaluate ("document.getElementById('winSize').value").toString(), "1");

    // And the banner back.
    onMessageThread (
        [this]
        {
            window->getPluginHolder()->getMuteInputValue().setValue (true);
            return true;
        });
    EXPECT_TRUE (becomes ([this] { return pageFillsTheEditor(); })) << "with the banner again: " << describe();
}

// A size asked for from outside: a resize to the size given, or the window manager's maximise.
struct OutsideSize
{
    const char* name;
    int width, height; // 0: maximised
};

std::ostream& operator<< (std::ostream& out, const OutsideSize& c)
{
    return out << c.name;
}

class StandaloneWindowSized : public StandaloneWindow, public testing::WithParamInterface<OutsideSize>
{
};

// Keeps out a window that kept its aspect by its width alone: asked for the whole screen (or
// maximised) it grew past the screen's bottom with its footer, asked for a short one it stayed tall.
TEST_P (StandaloneWindowSized, FitsInsideBothSidesAskedKeepingTheAspect)
{
    const auto& asked = GetParam();
    open();
    ASSERT_TRUE (eventually ([this] { return editor() != nullptr && editor()->isPageReady(); }));
    ASSERT_TRUE (becomes ([this] { return pageFillsTheEditor(); })) << "at opening: " << describe();
    const auto opening = rectangle (screen.areaOf (topLevel()));
    const auto openingEditor = editorInWindow();
    // What the window holds besides the editor: its frame and the muted-input banner.
    const auto besides = opening.getWidth() - openingEditor.getWidth();
    const auto above = opening.getHeight() - openingEditor.getHeight();

    // A request the window manager receives while the program still sizes its window at opening
    // may be overtaken, so it is made again.
    bool changed = false;
    for (int attempt = 0; attempt < 3 && ! changed; ++attempt)
    {
        if (asked.width > 0)
            screen.resizeFromOutside (topLevel(), asked.width, asked.height);
        else
            screen.maximiseFromOutside (topLevel());
        changed = becomes ([&] { return editorInWindow().getWidth() != openingEditor.getWidth(); });
    }
    ASSERT_TRUE (changed) << describe();

    // Settled: the same places twice, 200 ms apart, and the page filling the editor.
    juce::Rectangle<int> shown, held;
    ASSERT_TRUE (becomes (
        [&]
        {
            const auto before = std::pair (rectangle (screen.areaOf (topLevel())), editorInWindow());
            std::this_thread::sleep_for (200ms);
            shown = rectangle (screen.areaOf (topLevel()));
            held = editorInWindow();
            return before == std::pair (shown, held) && pageFillsTheEditor();
        }))
        << describe();
    const auto described = "window " + shown.toString() + ", editor " + held.toString() + " in it";

    EXPECT_NEAR ((double) held.getWidth() / held.getHeight(), 900.0 / 560.0, 0.01) << described;
    EXPECT_TRUE (shown.withZeroOrigin().contains (held)) << described;
    // As large as fits: one side of the editor reaches the window's.
    EXPECT_TRUE (shown.getWidth() - held.getWidth() == besides || shown.getHeight() - held.getHeight() == above)
        << described;
    // All of it on the screen, the footer included.
    const auto root = rectangle (screen.areaOf (DefaultRootWindow (screen.display)));
    EXPECT_TRUE (root.contains (held + shown.getPosition())) << described << ", screen " << root.toString();
    if (asked.width > 0)
    {
        EXPECT_LE (shown.getWidth(), asked.width) << described;
        EXPECT_LE (shown.getHeight(), asked.height) << described;
    }
}

INSTANTIATE_TEST_SUITE_P (
    FromOutside, StandaloneWindowSized,
    testing::Values (OutsideSize { "TheScreensSize", 1280, 800 }, OutsideSize { "WideAndShort", 1200, 500 },
                     OutsideSize { "NarrowAndTall", 700, 780 }, OutsideSize { "Maximised", 0, 0 }),
    [] (const testing::TestParamInfo<OutsideSize>& test) { return std::string (test.param.name); });

// Keeps out a web view that went on drawing, at the cost of a core, while nobody could see it.
TEST_F (StandaloneWindow, MinimisedTheWebViewIsUnmappedAndThePageDrawsNothing)
{
    open();
    ASSERT_TRUE (eventually ([this] { return editor() != nullptr && editor()->isPageReady(); }));
    const auto webView = screen.webViewWindowIn (topLevel());
    ASSERT_NE (webView, 0u);
    evaluate ("window.__frames = 0; (function count() { ++window.__frames; requestAnimationFrame(count); })(); true");

    screen.minimiseFromOutside (topLevel());
    ASSERT_TRUE (becomes ([&] { return ! onMessageThread ([this] { return editor()->getBrowser()->isVisible(); }); }));
    EXPECT_TRUE (becomes ([&] { return ! screen.isViewable (webView) && ! screen.areaOf (webView).isEmpty(); }));
    letRun (300ms);
    const auto hidden = (int) evaluate ("window.__frames");
    letRun (1s);
    EXPECT_LE ((int) evaluate ("window.__frames") - hidden, 1) << "animation frames while minimised";
    EXPECT_EQ (evaluate ("document.visibilityState").toString(), "hidden");

    screen.restoreFromOutside (topLevel());
    ASSERT_TRUE (becomes ([&] { return screen.isViewable (webView); }));
    const auto shown = (int) evaluate ("window.__frames");
    EXPECT_TRUE (becomes ([&] { return (int) evaluate ("window.__frames") - shown > 5; }))
        << "no animation frames once shown again";
    EXPECT_TRUE (becomes ([this] { return pageFillsTheEditor(); })) << describe();
}

// Keeps out the web view's helper left behind, spinning, when the program died by a signal.
TEST (StandaloneProgram, KilledItLeavesNoHelperOrWebKitProcess)
{
    for (const auto signal : { SIGKILL, SIGTERM })
    {
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("qw_killed_" + juce::Uuid().toDashedString());
        ASSERT_TRUE (home.createDirectory());
        ProgramRun program (juce::File (QW_STANDALONE), home, home.getChildFile ("program.log"));
        ASSERT_TRUE (program.started());

        // Running with its editor: the helper and WebKit's processes below it.
        std::set<std::string> tree;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end)
        {
            tree = processTree (program.processId());
            int webKit = 0;
            for (const auto& p : tree)
                webKit +=
                    readProcFile ("/proc/" + p.substr (0, p.find (' ')) + "/comm").rfind ("WebKitWebProces", 0) == 0;
            if (webKit > 0)
                break;
            std::this_thread::sleep_for (50ms);
        }
        ASSERT_GE (tree.size(), 3u) << "the program never started its web view";

        kill (program.processId(), signal);
        ASSERT_TRUE (program.waitForExit (30s).has_value());
        std::this_thread::sleep_for (2s);
        const auto left = stillAlive (tree);
        EXPECT_TRUE (left.empty()) << "after signal " << signal << ": " << left.size() << " left, first "
                                   << (left.empty() ? std::string() : *left.begin());
        for (const auto& p : left)
            kill (std::stoi (p.substr (0, p.find (' '))), SIGKILL);
        home.deleteRecursively();
    }
}

// Keeps out a helper that spun on its closed command pipe instead of ending: at its first read
// and once it runs the web view.
TEST (WebViewHelper, EndsAtTheEndOfItsInput)
{
    for (const auto initialised : { false, true })
    {
        // The helper inherits only its own ends of the two pipes: this process's ends, open in
        // any other program started meanwhile, would keep its input from ending.
        int toHelper[2], fromHelper[2];
        ASSERT_EQ (pipe2 (toHelper, O_CLOEXEC), 0);
        ASSERT_EQ (pipe2 (fromHelper, O_CLOEXEC), 0);
        fcntl (toHelper[0], F_SETFD, 0);
        fcntl (fromHelper[1], F_SETFD, 0);
        ProgramRun helper (juce::File::getSpecialLocation (juce::File::currentExecutableFile), {}, {},
                           { "--juce-gtkwebkitfork-child", juce::String (toHelper[0]), juce::String (fromHelper[1]) });
        ASSERT_TRUE (helper.started());
        close (toHelper[0]);
        close (fromHelper[1]);

        if (initialised)
        {
            // The framework's first command, then the helper answers with its window.
            const std::string json = R"({"cmd":"init","params":{"nativeIntegrationsEnabled":false,)"
                                     R"("userAgent":"","userScript":"","allowedOrigin":"",)"
                                     R"("backgroundArgb":0,"userDataFolder":""}})";
            const auto length = json.size();
            ASSERT_EQ (write (toHelper[1], &length, sizeof (length)), (ssize_t) sizeof (length));
            ASSERT_EQ (write (toHelper[1], json.data(), length), (ssize_t) length);
            unsigned long window = 0;
            ASSERT_EQ (read (fromHelper[0], &window, sizeof (window)), (ssize_t) sizeof (window));
            EXPECT_NE (window, 0u);
        }

        close (toHelper[1]);
        EXPECT_TRUE (helper.waitForExit (2s).has_value())
            << (initialised ? "running the web view" : "before its first command");
        close (fromHelper[0]);
    }
}

// A plug-in host's own window, which it shows the editor inside and may unmap (closed without
// destroying the editor, or hidden with its track).
class HostsWindow
{
public:
    explicit HostsWindow (const XSession& on)
        : screen (on)
        , id (screen.isOpen()
                  ? XCreateSimpleWindow (screen.display, DefaultRootWindow (screen.display), 0, 0, 900, 560, 0, 0, 0)
                  : 0)
    {
        show (true);
    }

    ~HostsWindow()
    {
        if (id == 0)
            return;
        XDestroyWindow (screen.display, id);
        XSync (screen.display, False);
    }

    void show (bool shown) const
    {
        if (id == 0)
            return;
        if (shown)
            XMapWindow (screen.display, id);
        else
            XUnmapWindow (screen.display, id);
        XSync (screen.display, False);
    }

    const XSession& screen;
    const ::Window id;
};

// The product's editor on a processor of its own, as a plug-in host shows it: in a window of its
// own, or inside the host's window given.
class HostedEditor
{
public:
    explicit HostedEditor (const HostsWindow* inside = nullptr)
    {
        onMessageThread (
            [this, inside]
            {
                processor = std::make_unique<qw::ShellProcessor> (deess::lite::definition());
                editor.reset (dynamic_cast<qw::ShellEditor*> (processor->createEditorIfNeeded()));
                if (inside != nullptr)
                    editor->addToDesktop (0, reinterpret_cast<void*> (inside->id));
                else
                    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
                editor->setVisible (true);
                return true;
            });
    }

    ~HostedEditor()
    {
        onMessageThread (
            [this]
            {
                editor.reset();
                processor.reset();
                return true;
            });
    }

    bool ready()
    {
        return eventually ([this] { return editor->isPageReady(); });
    }

    juce::var evaluate (const juce::String& script)
    {
        return evaluateInPage (*editor->getBrowser(), script).value_or (juce::var ("!timeout"));
    }

    std::unique_ptr<qw::ShellProcessor> processor;
    std::unique_ptr<qw::ShellEditor> editor;
};

// The product's editor inside a plug-in host's window, its page ready.
class HostWindow : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (screen.isOpen());
        ASSERT_TRUE (hosted.ready());
    }

    XSession screen;
    const HostsWindow host { screen };
    HostedEditor hosted { &host };
};

// Keeps out a web view that went on drawing in a plug-in window the host had unmapped.
TEST_F (HostWindow, UnmappedTheWebViewIsHiddenAndThePageDrawsNothing)
{
    const auto frames = [&] { return (int) hosted.evaluate ("window.__frames"); };
    hosted.evaluate (
        "window.__frames = 0; (function count() { ++window.__frames; requestAnimationFrame(count); })(); true");

    host.show (false);
    EXPECT_TRUE (eventually ([&] { return ! hosted.editor->getBrowser()->isVisible(); }));
    letRun (300ms);
    const auto hidden = frames();
    letRun (1s);
    EXPECT_LE (frames() - hidden, 1) << "animation frames in an unmapped host window";

    host.show (true);
    EXPECT_TRUE (eventually ([&] { return hosted.editor->getBrowser()->isVisible(); }));
    const auto shown = frames();
    bool drawing = false;
    for (const auto end = std::chrono::steady_clock::now() + 10s; ! drawing && std::chrono::steady_clock::now() < end;)
    {
        std::this_thread::sleep_for (50ms);
        drawing = frames() - shown > 5;
    }
    EXPECT_TRUE (drawing) << "no animation frames once the host shows its window again";
}

/*  A host's audio thread at about real time: blocks of a quiet tone, and on request a loud burst
    of noise in their place. */
class Player
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;
    static constexpr float quiet = 0.02f, loud = 0.9f;

    explicit Player (qw::ShellProcessor& shell) : processor (shell)
    {
        processor.setRateAndBufferSizeDetails (rate, block);
        processor.prepareToPlay (rate, block);
        thread = std::thread ([this] { run(); });
    }

    ~Player()
    {
        stop = true;
        thread.join();
    }

    void burst (int blocks)
    {
        quietBlocks = 0;
        burstLeft = blocks;
    }

    // Seconds of the quiet tone played since the last burst ended.
    double quietSinceBurst() const { return quietBlocks.load() * block / rate; }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        juce::Random noise (7);
        double phase = 0.0;
        while (! stop)
        {
            const bool loudNow = burstLeft.load() > 0;
            for (int i = 0; i < block; ++i)
            {
                phase += juce::MathConstants<double>::twoPi * 1000.0 / rate;
                const auto tone = quiet * (float) std::sin (phase);
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, loudNow ? loud * (2.0f * noise.nextFloat() - 1.0f) : tone);
            }
            processor.processBlock (buffer, midi);
            if (loudNow)
            {
                --burstLeft;
                quietBlocks = 0;
            }
            else
            {
                ++quietBlocks;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (10000));
        }
    }

    qw::ShellProcessor& processor;
    std::atomic<bool> stop { false };
    std::atomic<int> burstLeft { 0 }, quietBlocks { 0 };
    std::thread thread;
};

/*  Keeps out meters and readouts that jumped, once the editor showed again, to the loudest moment
    of the span it was hidden for: a burst played while the host's window is unmapped, then a
    second of the quiet tone, and the first state the page gets once shown carries the quiet's
    peaks, as it does with the window shown throughout. */
TEST_F (HostWindow, ShownAgainTheFirstStateCarriesThePeaksOfTheQuietAfterAHiddenBurst)
{
    hosted.evaluate ("window.__states = []; window.__JUCE__.backend.addEventListener('qwState', function (s) { "
                     "window.__states.push([s.x.inPk, s.x.outPk, s.peak, s.x.reduction, s.x.det]); }); true");
    Player player (*hosted.processor);

    double burstDetector = 0.0;
    for (const auto hidden : { false, true })
    {
        SCOPED_TRACE (hidden ? "hidden during the burst" : "shown throughout");
        if (hidden)
        {
            host.show (false);
            ASSERT_TRUE (eventually ([&] { return ! hosted.editor->getBrowser()->isVisible(); }));
        }
        hosted.evaluate ("window.__states = []; true");
        player.burst (24);
        ASSERT_TRUE (becomes ([&] { return player.quietSinceBurst() >= 1.0; }));

        if (! hidden)
        {
            // The burst is what the meters show: loud, and the de-esser at work.
            const auto seen = hosted.evaluate ("window.__states.reduce((m, s) => [Math.max(m[0], s[0]), "
                                               "Math.max(m[1], s[3]), Math.max(m[2], s[4])], [0, 0, -1000])");
            EXPECT_GT ((double) seen[0], 0.8);
            EXPECT_GT ((double) seen[1], 3.0);
            EXPECT_GT ((double) seen[2], -20.0);
            burstDetector = seen[2];
        }
        hosted.evaluate ("window.__states = []; true");
        if (hidden)
            host.show (true);
        ASSERT_TRUE (becomes ([&] { return (int) hosted.evaluate ("window.__states.length") > 0; }));
        const auto first = hosted.evaluate ("window.__states[0]");
        ASSERT_EQ (first.size(), 5) << juce::JSON::toString (first, true);
        const std::pair<int, const char*> peaks[] = { { 0, "input peak" },
                                                      { 1, "output peak" },
                                                      { 2, "the shell's output peak" } };
        for (const auto& [index, name] : peaks)
            EXPECT_LE ((double) first[index], Player::quiet * 1.01) << name;
        EXPECT_LT ((double) first[3], 0.5) << "reduction";
        EXPECT_LT ((double) first[4], burstDetector - 20.0) << "detector";
    }
}

// Keeps out a window size forgotten between openings in a plug-in host: the page kept it where
// the web view stores by the helper's own file name, which changes with every host process.
TEST (WindowMode, IsRememberedFromOneOpeningToTheNextAndInANewProcess)
{
    const auto menuValue = "document.getElementById('winSize').value";
    if (const auto* expected = std::getenv ("QW_EXPECT_WINDOW_MODE"))
    {
        HostedEditor later;
        ASSERT_TRUE (later.ready());
        EXPECT_EQ (later.evaluate (menuValue).toString(), expected);
        return;
    }

    {
        HostedEditor first;
        ASSERT_TRUE (first.ready());
        EXPECT_EQ (first.evaluate (menuValue).toString(), "1");
        first.evaluate ("(function () { const m = document.getElementById('winSize'); m.value = '0.9'; "
                        "m.dispatchEvent(new Event('change')); return true; })()");
        EXPECT_TRUE (eventually ([&first] { return first.editor->getWidth() == 810; }));
    }
    {
        HostedEditor second;
        ASSERT_TRUE (second.ready());
        EXPECT_EQ (second.evaluate (menuValue).toString(), "0.9");
    }

    // The page's storage lives in the host's own web view folder.
    const auto folder = qw::platform::webViewDataFolder();
    EXPECT_TRUE (folder.isDirectory()) << folder.getFullPathName();
    EXPECT_GT (folder.findChildFiles (juce::File::findFiles, true).size(), 0) << folder.getFullPathName();

    // A new process of the same host finds it there.
    juce::StringPairArray environment;
    environment.set ("QW_EXPECT_WINDOW_MODE", "0.9");
    environment.set ("QW_EDITOR_TEST_DATA", std::getenv ("XDG_DATA_HOME"));
    ProgramRun later (juce::File::getSpecialLocation (juce::File::currentExecutableFile), {}, {},
                      { "--gtest_filter=WindowMode.*" }, environment);
    ASSERT_TRUE (later.started());
    EXPECT_EQ (later.waitForExit (120s), 0) << "the new process did not find 0.9";
}

TEST (WebViewDataFolder, IsNamedAfterTheHostProgram)
{
    const std::pair<const char*, const char*> cases[] = {
        { "/usr/bin/ardour8", "ardour8" },
        { "/opt/Some Host/Some Host 2.bin", "SomeHost2" },
        { "/tmp/.hidden", "hidden" },
        { "host", "host" },
        { "/usr/lib/a.b/carla-bridge", "carlabridge" },
        { "/x/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" },
        { "/usr/bin/", "" },
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ (qw::platform::hostFolderName (path), name) << path;

    const auto folder = qw::platform::webViewDataFolder();
    EXPECT_EQ (folder.getParentDirectory().getFileName(), "WebView");
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory().getFileName(), "Quarrow");
}
} // namespace
