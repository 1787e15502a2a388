/*
 * Judges captures of the page by plain arithmetic on their pixels, and plays pointer and key input
 * to the X display through XTest. Each input function opens a connection of its own, flushes and
 * sleeps between events, and blocks its caller until it is done. With no display to open, neither
 * sends anything.
 */
#include "PageOnScreen.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace qw::test
{
namespace
{
using namespace std::chrono_literals;

// The mean of the three low bytes, the top one ignored: 0x00ff0000 gives 255 / 3 = 85.
int brightness (std::uint32_t rgb)
{
    return (int) (((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff)) / 3;
}
} // namespace

bool showsLoadedPage (const std::vector<std::uint32_t>& area)
{
    if (area.size() != (size_t) pageWidth * pageHeight)
        return false;
    long long total = 0;
    int lit = 0;
    for (size_t i = 0; i < area.size(); ++i)
    {
        total += brightness (area[i]);
        // Rows 380 to 479, that is indices 342000 to 431999 at 900 pixels a row.
        lit += i >= (size_t) 380 * pageWidth && i < (size_t) 480 * pageWidth && brightness (area[i]) > 150 ? 1 : 0;
    }
    return total / (long long) area.size() < 60 && lit > 2000;
}

int changedPixels (const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after)
{
    if (before.size() != after.size() || before.empty())
        return -1;
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += before[i] != after[i] ? 1 : 0;
    return changed;
}

void dragDown (int x, int y, int down, int drags, std::atomic<bool>* released)
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XTestFakeMotionEvent (display, -1, x, y, 0);
        // Xlib buffers requests, so without a flush the event would wait out the sleep.
        XFlush (display);
        std::this_thread::sleep_for (300ms);
        for (int d = 0; d < drags; ++d)
        {
            XTestFakeMotionEvent (display, -1, x, y, 0);
            XTestFakeButtonEvent (display, 1, True, 0);
            XFlush (display);
            for (int step = 1; down != 0 && step <= 30; ++step)
            {
                std::this_thread::sleep_for (25ms);
                // Multiplied before dividing, so the last step lands exactly: 40 down goes 1, 2, 4
                // and ends at 40.
                XTestFakeMotionEvent (display, -1, x, y + down * step / 30, 0);
                XFlush (display);
            }
            std::this_thread::sleep_for (50ms);
            XTestFakeButtonEvent (display, 1, False, 0);
            XFlush (display);
        }
        XCloseDisplay (display);
    }
    // Set even when no display opened, so a thread waiting on it still goes on.
    if (released != nullptr)
        *released = true;
}

void pressKeys (int x, int y, const std::vector<unsigned long>& keysyms)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    XTestFakeMotionEvent (display, -1, x, y, 0);
    // A window that took the focus for itself (a web view clicked) would keep the keys.
    XSetInputFocus (display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush (display);
    std::this_thread::sleep_for (300ms);
    for (const auto key : keysyms)
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, key), True, 0);
    XFlush (display);
    std::this_thread::sleep_for (50ms);
    // Reverse order keeps a modifier listed first held until the other keys are up.
    for (auto key = keysyms.rbegin(); key != keysyms.rend(); ++key)
        XTestFakeKeyEvent (display, XKeysymToKeycode (display, *key), False, 0);
    XFlush (display);
    XCloseDisplay (display);
}
} // namespace qw::test
