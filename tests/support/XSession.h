#pragma once

#include <support/Programs.h>

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <sys/types.h>
#include <vector>

// Xlib's own name for a connection, without its headers, whose macros (None, Status, Bool) clash
// with the test framework's and the toolkit's names.
using Display = struct _XDisplay;

namespace qw::test
{
// A window on the X display: where it is and how large, in screen pixels (or in another window's
// coordinates, where asked so).
struct WindowPlace
{
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;

    bool isEmpty() const noexcept { return width <= 0 || height <= 0; }
};

/*  The test's own connection to its X display: what another program (a user, a window manager)
    sees of the windows there, and what it can do to them. It names the window-manager protocol
    atoms before any program starts: with no window manager on the display nobody else would, and
    the framework only offers a window's close request when they exist. The server keeps them while
    this connection is open. */
class XSession
{
public:
    XSession();
    ~XSession();
    XSession (const XSession&) = delete;
    XSession& operator= (const XSession&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    // A process's main window: named as given, larger than the toolkits' hidden leaders.
    std::optional<WindowPlace> findWindow (pid_t process, const juce::String& name) const;

    // Whether a window of another process is shown inside it: the web view's, once the editor is up.
    bool showsAnotherProcessInside (unsigned long window, pid_t owner) const;

    // The web view's own window below a window: the embedded child that carries the XEmbed
    // information; 0 when there is none.
    unsigned long webViewWindowIn (unsigned long parent) const;

    // The window's area in another window's coordinates (the screen's by default); empty when it
    // is not there.
    WindowPlace areaOf (unsigned long window, unsigned long relativeTo = 0) const;

    bool isViewable (unsigned long window) const;

    // The screen's pixels in an area, row by row as 0xRRGGBB; empty when they cannot be read.
    std::vector<std::uint32_t> pixels (int x, int y, int width, int height) const;

    // Asks the window to close, as a window manager does for the user's close button.
    bool requestClose (unsigned long window) const;

    // Minimises or restores a top-level window as a user does, through the window manager: the
    // ICCCM request to iconify, the request a task bar makes to activate.
    void minimiseFromOutside (unsigned long window) const;
    void restoreFromOutside (unsigned long window) const;

    // Resizes a top-level window as a user dragging its frame would, through the window manager.
    void resizeFromOutside (unsigned long window, int width, int height) const;

    // Maximises a top-level window as its title bar's button does, through the window manager.
    void maximiseFromOutside (unsigned long window) const;

    // Holds every other client's requests while the screen is read, so that what is read is one
    // moment's picture; released by letGo.
    void hold() const;
    void letGo() const;

    // For the requests a test makes itself (a host's own window, say).
    Display* const display;

private:
    unsigned long ownerOf (unsigned long window) const;
    void sendToRoot (unsigned long window, unsigned long message, std::initializer_list<long> values) const;

    unsigned long protocols = 0, deleteWindow = 0, processId = 0;
};

// The window manager users meet the windows under (openbox), on the test's display for the life of
// this object.
class WindowManager
{
public:
    WindowManager();

    // Once it has said so on the display (its check window on the root), within ten seconds.
    bool isRunning() const noexcept { return running; }

private:
    ProgramRun program;
    bool running = false;
};
} // namespace qw::test
