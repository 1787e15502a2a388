#include "Artefacts.h"
#include "Lv2Direct.h"
#include "PageOnScreen.h"
#include "ProgramRun.h"

#include <support/RealTimeProbe.h>

#include <gtest/gtest.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ostream>
#include <thread>

/*  The plug-in's own window beside its instance in the test's process, as a host embeds them, with
    a knob dragged in the page by X test events under Xvfb. The host's port is what the plug-in
    plays in the end: the page's value is played at once and kept when the host takes the UI's
    writes, straight away or some blocks late (never going back to an earlier value of the drag
    meanwhile), and given up a quarter of a second after the last write when the host keeps its
    own value (automation playing the port), the knob going back with it. Each drag reaches the
    host as one touch, the writes and one release, and every block runs without a lock or an
    allocation on the audio thread. */
namespace
{
using namespace std::chrono_literals;
using namespace qw::test;

constexpr double rate = 48000.0;
constexpr int block = 480;                    // ten milliseconds, about one block per idle
constexpr int proposalBlocks = 12000 / block; // the quarter of a second a write waits for the port

// What the window told the host, in order, with the block it came before.
struct HostCall
{
    enum class Kind
    {
        touch,
        release,
        write
    } kind;
    std::uint32_t port;
    float value;
    int block;
};

/*  The plug-in's UI in a top-level window of the test's own, given the features a host embedding
    it gives: the instance, the parent window, the map, resize and touch. Its calls to the host are
    recorded; the test runs its idle. */
class HostedWindow
{
public:
    explicit HostedWindow (Lv2Direct& plugin) : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;
        parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, pageWidth, pageHeight, 0, 0, 0);
        XMapWindow (display, parent);
        XSync (display, False);

        using Entry = const LV2UI_Descriptor* (*) (std::uint32_t);
        const auto entry = reinterpret_cast<Entry> (dlsym (plugin.libraryHandle(), "lv2ui_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;

        resize = { this, [] (LV2UI_Feature_Handle, int, int) { return 0; } };
        touch = { this,
                  [] (LV2UI_Feature_Handle self, std::uint32_t port, bool grabbed)
                  {
                      auto& window = *static_cast<HostedWindow*> (self);
                      window.calls.push_back (
                          { grabbed ? HostCall::Kind::touch : HostCall::Kind::release, port, 0.0f, window.block });
                  } };
        const LV2_Feature map { LV2_URID__map, plugin.uridMap() };
        const LV2_Feature instance { LV2_INSTANCE_ACCESS_URI, plugin.handle() };
        const LV2_Feature parentWindow { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature resizing { LV2_UI__resize, &resize };
        const LV2_Feature touching { LV2_UI__touch, &touch };
        const LV2_Feature* const features[] { &map, &instance, &parentWindow, &resizing, &touching, nullptr };

        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate (descriptor, lv2Uri().toRawUTF8(), lv2Bundle().getFullPathName().toRawUTF8(),
                                          &HostedWindow::write, this, &widget, features);
        if (handle != nullptr && descriptor->extension_data != nullptr)
            idleInterface =
                static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    }

    ~HostedWindow()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
        if (display != nullptr)
        {
            XDestroyWindow (display, parent);
            XCloseDisplay (display);
        }
    }

    HostedWindow (const HostedWindow&) = delete;
    HostedWindow& operator= (const HostedWindow&) = delete;

    bool isOpen() const noexcept { return idleInterface != nullptr; }
    unsigned long window() const noexcept { return parent; }
    void idle() const { idleInterface->idle (handle); }

    std::vector<HostCall> calls;
    int block = 0;

private:
    static void write (LV2UI_Controller self, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                       const void* buffer)
    {
        auto& window = *static_cast<HostedWindow*> (self);
        if (protocol == 0 && size == sizeof (float))
            window.calls.push_back ({ HostCall::Kind::write, port, *static_cast<const float*> (buffer), window.block });
    }

    Display* display = nullptr;
    unsigned long parent = 0;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    LV2UI_Resize resize {};
    LV2UI_Touch touch {};
};

// The parameter's value as the plug-in holds it: what it saves.
float savedSetting (Lv2Direct& plugin, const char* id)
{
    const auto saved = savedStateXml (plugin.saveState());
    if (saved != nullptr)
        for (auto* param : saved->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return (float) param->getDoubleAttribute ("value");
    return std::numeric_limits<float>::quiet_NaN();
}

// How the host treats the UI's writes to its ports.
enum class Host
{
    follows, // sets the port before the next block, as jalv does
    lags,    // sets it some blocks later, as a host whose UI and audio threads are far apart
    ignores  // keeps its own value, as automation playing the port
};

struct WindowHostCase
{
    const char* name;
    Host host;
    int drags;     // taken up again at once,
    int idleEvery; // and with the idle run every so many blocks the release and the next touch come in one
};

void PrintTo (const WindowHostCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2WindowPorts : public testing::TestWithParam<WindowHostCase>
{
};

TEST_P (Lv2WindowPorts, KeepThePagesValueOnlyWhereTheHostTakesIt)
{
    const auto& c = GetParam();
    constexpr int lagBlocks = 8;

    Lv2Direct plugin, still;
    ASSERT_TRUE (plugin.instantiate (rate, {}) && still.instantiate (rate, {}))
        << plugin.openError() << plugin.instantiateMessages();
    XSession x;
    ASSERT_TRUE (x.isOpen());
    HostedWindow window (plugin);
    ASSERT_TRUE (window.isOpen());

    // The page once it has loaded: dark, with its light knob faces in the lower part.
    const auto page = [&] { return x.pixels (0, 0, pageWidth, pageHeight); };
    for (const auto end = std::chrono::steady_clock::now() + 40s;
         ! (x.showsAnotherProcessInside (window.window(), getpid()) && showsLoadedPage (page()))
         && std::chrono::steady_clock::now() < end;)
    {
        window.idle();
        std::this_thread::sleep_for (20ms);
    }
    ASSERT_TRUE (showsLoadedPage (page()));
    const auto knob = [&] { return x.pixels (thresholdKnobX - 30, knobsY - 30, 60, 60); };
    const auto knobBefore = knob();

    // The host plays ten seconds of voice a block at a time, running the window's idle between
    // blocks and treating its writes as the case says; a second in, the Threshold knob is dragged
    // to the bottom of its range.
    const auto input = testVoice (rate, 10.0);
    std::atomic<bool> released { false };
    std::thread hand;
    std::vector<float> held; // the plug-in's Threshold after each block
    size_t applied = 0;      // the writes the host has set on its ports
    int releasedAt = -1;
    RealTimeProbe probe;
    const auto played = plugin.process (
        input, block,
        [&] (int start, const std::function<void()>& run)
        {
            window.block = start / block;
            if (start == (int) rate && ! hand.joinable())
                hand = std::thread ([&] { dragDown (thresholdKnobX, knobsY, 200 / c.drags, c.drags, &released); });
            std::this_thread::sleep_for (5ms);
            if (window.block % c.idleEvery == 0)
                window.idle();
            for (; applied < window.calls.size(); ++applied)
            {
                const auto& call = window.calls[applied];
                if (c.host == Host::ignores || (c.host == Host::lags && call.block > window.block - lagBlocks))
                    break;
                if (call.kind == HostCall::Kind::write)
                    plugin.control (call.port) = call.value;
            }
            if (c.host == Host::ignores)
                applied = window.calls.size();
            probe.measure (run);
            held.push_back (savedSetting (plugin, "thr"));
            if (releasedAt < 0 && released)
                releasedAt = window.block;
        });
    if (hand.joinable())
        hand.join();
    ASSERT_GE (releasedAt, 0) << "the drag did not end while the voice played";

    EXPECT_EQ (probe.counts().allocations, 0);
    EXPECT_EQ (probe.counts().releases, 0);
    EXPECT_EQ (probe.counts().locks, 0);

    // One touch, the drag's writes, one release for each drag, all on the Threshold port.
    juce::StringArray kinds;
    int lastWrite = -1;
    for (const auto& call : window.calls)
    {
        EXPECT_EQ (call.port, lv2port::thr);
        if (call.kind == HostCall::Kind::write)
            lastWrite = call.block;
        if (kinds.isEmpty() || kinds[kinds.size() - 1] != "write" || call.kind != HostCall::Kind::write)
            kinds.add (call.kind == HostCall::Kind::touch       ? "touch"
                           : call.kind == HostCall::Kind::write ? "write"
                                                                : "release");
    }
    juce::StringArray expected;
    for (int d = 0; d < c.drags; ++d)
        expected.addArray ({ "touch", "write", "release" });
    EXPECT_EQ (kinds.joinIntoString (" "), expected.joinIntoString (" "));
    const auto writes = std::count_if (window.calls.begin(), window.calls.end(),
                                       [] (const HostCall& call) { return call.kind == HostCall::Kind::write; });
    EXPECT_GE (writes, 5);
    ASSERT_GE (lastWrite, 0);
    const auto lowest = *std::min_element (held.begin(), held.end());

    if (c.host == Host::ignores)
    {
        // Played from the first write on, and given up a quarter of a second after the last.
        EXPECT_EQ (plugin.control (lv2port::thr), -14.0f);
        EXPECT_LT (lowest, -30.0f);
        int revertedAt = -1;
        for (int b = lastWrite; b < (int) held.size() && revertedAt < 0; ++b)
            if (std::abs (held[(size_t) b] + 14.0f) < 1.0e-3f)
                revertedAt = b;
        ASSERT_GE (revertedAt, 0) << "the page's value was kept";
        EXPECT_GE (revertedAt - lastWrite, proposalBlocks - 1);
        EXPECT_LE (revertedAt - lastWrite, proposalBlocks + 1);
        for (int b = revertedAt; b < (int) held.size(); ++b)
            EXPECT_NEAR (held[(size_t) b], -14.0f, 1.0e-3f) << "after block " << b;

        // The knob goes back to where it stood, and the voice plays as the host's value says.
        auto knobAfter = knob();
        for (const auto end = std::chrono::steady_clock::now() + 5s;
             changedPixels (knobBefore, knobAfter) > 40 && std::chrono::steady_clock::now() < end;)
        {
            window.idle();
            std::this_thread::sleep_for (50ms);
            knobAfter = knob();
        }
        EXPECT_LE (changedPixels (knobBefore, knobAfter), 40);
        const auto settled = (revertedAt + 1) * block + (int) rate / 2;
        ASSERT_LT (settled, input.getNumSamples() - (int) rate / 2);
        const auto unmoved = still.process (input, block);
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = settled; i < input.getNumSamples(); ++i)
                largest = juce::jmax (largest, std::abs (played.getSample (ch, i) - unmoved.getSample (ch, i)));
        EXPECT_LE (largest, 1.0e-6f);
    }
    else
    {
        // The host took the writes: the knob's last value is the port's and the plug-in's, and
        // the plug-in never went back to an earlier value of the drag.
        const auto last = plugin.control (lv2port::thr);
        EXPECT_LT (last, -55.0f);
        EXPECT_NEAR (held.back(), last, 1.0e-3f);
        EXPECT_NEAR (lowest, last, 1.0e-3f);
        for (size_t b = 1; b < held.size(); ++b)
            EXPECT_LE (held[b], held[b - 1] + 1.0e-3f) << "block " << b << " went back up";
        EXPECT_GT (changedPixels (knobBefore, knob()), 100);

        // Heard: at the end the voice plays as an instance set to the port's value from the start.
        still.control (lv2port::thr) = last;
        const auto atLast = still.process (input, block);
        const auto settled = (lastWrite + lagBlocks + 1) * block + (int) rate / 2;
        ASSERT_LT (settled, input.getNumSamples() - (int) rate / 2);
        float largest = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = settled; i < input.getNumSamples(); ++i)
                largest = juce::jmax (largest, std::abs (played.getSample (ch, i) - atLast.getSample (ch, i)));
        EXPECT_LE (largest, 1.0e-6f);
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts, Lv2WindowPorts,
                          testing::Values (WindowHostCase { "follows", Host::follows, 1, 1 },
                                           WindowHostCase { "follows_two_drags", Host::follows, 2, 6 },
                                           WindowHostCase { "lags", Host::lags, 1, 1 },
                                           WindowHostCase { "ignores", Host::ignores, 1, 1 }));
} // namespace
