/*
 * Runs a program under test and observes it from outside, through its X windows, its process id
 * and its exit status. Windows are matched by walking the server's tree and comparing the process
 * id each one publishes, so every lookup starts from the pid that a started program reports.
 * Signals go to the negated pid and so reach the whole process group, while only the program
 * itself is waited for. Its exit can be collected just once, so the first successful wait stores
 * the status and later calls answer from it.
 */
#include "ProgramRun.h"

#include <support/Programs.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace qw::test
{
namespace
{
// The program's windows come and go while they are looked at; a window that vanished between
// two requests is simply not the one sought, not a reason for Xlib to end the test.
int ignoreVanishedWindows (Display*, XErrorEvent*)
{
    // Xlib ignores this value; callers notice a failed request by what the request itself returns.
    return 0;
}
} // namespace

XSession::XSession() : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    // The handler is process-wide, not tied to this display, and replaces Xlib's default one,
    // which exits the process.
    XSetErrorHandler (ignoreVanishedWindows);

    // False for "only if exists" makes the server create an atom it lacks, so the names whose
    // result is dropped below still come to exist.
    protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XInternAtom (display, "WM_TAKE_FOCUS", False);
    XInternAtom (display, "_NET_WM_PING", False);
    processId = XInternAtom (display, "_NET_WM_PID", False);
    XSync (display, False);
}

XSession::~XSession()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

// Returns 0 for a window without a usable process id, which callers treat as belonging to nobody.
unsigned long XSession::ownerOf (unsigned long window) const
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, window, processId, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            != Success
        || data == nullptr)
        return 0;
    // Xlib delivers 32-bit property items as longs, eight bytes each on 64-bit Linux, hence the
    // read through unsigned long.
    const auto owner = items == 1 ? *reinterpret_cast<unsigned long*> (data) : 0;
    XFree (data);
    return owner;
}

std::optional<WindowPlace> XSession::findWindow (pid_t process, const juce::String& name) const
{
    if (display == nullptr)
        return std::nullopt;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are listed. Without a window manager nothing reparents a
    // program's top-level window, so that is where it sits.
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return std::nullopt;

    std::optional<WindowPlace> found;
    for (unsigned int i = 0; i < count && ! found.has_value(); ++i)
    {
        if (ownerOf (children[i]) != (unsigned long) process)
            continue;

        // The framework names its windows in UTF-8, which XFetchName does not read.
        XTextProperty title {};
        const bool named = XGetWMName (display, children[i], &title) != 0 && title.value != nullptr
            && juce::String::fromUTF8 (reinterpret_cast<const char*> (title.value), (int) title.nitems) == name;
        // Freed before the checks below, so a window that is passed over does not leak its title.
        if (title.value != nullptr)
            XFree (title.value);

        XWindowAttributes attributes {};
        if (! named || XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.width < 100
            || attributes.map_state != IsViewable)
            continue;

        int x = 0, y = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, at the border's outer corner;
        // translating (0, 0) gives the content's corner on the screen.
        XTranslateCoordinates (display, children[i], root, 0, 0, &x, &y, &child);
        found = WindowPlace { children[i], x, y, attributes.width, attributes.height };
    }

    if (children != nullptr)
        XFree (children);
    return found;
}

// Searches depth first and tests only descendants, never the given window itself.
bool XSession::showsAnotherProcessInside (unsigned long window, pid_t owner) const
{
    if (display == nullptr)
        return false;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return false;

    bool shown = false;
    for (unsigned int i = 0; i < count && ! shown; ++i)
    {
        XWindowAttributes attributes {};
        const auto other = ownerOf (children[i]);
        // A child that does not qualify is still descended into, as the foreign window may lie
        // deeper. With owner 500, a child without an id leads on to its own child of process 620,
        // which counts if it is viewable and at least 100 wide.
        shown = (other != 0 && other != (unsigned long) owner
                 && XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.width >= 100
                 && attributes.map_state == IsViewable)
            || showsAnotherProcessInside (children[i], owner);
    }

    if (children != nullptr)
        XFree (children);
    return shown;
}

// True means only that the message was sent; whether the program acts on it shows in its exit.
bool XSession::requestClose (unsigned long window) const
{
    if (display == nullptr)
        return false;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    const auto sent = XSendEvent (display, window, False, NoEventMask, &event) != 0;
    // No reply is awaited, so without the flush the message could stay in Xlib's buffer.
    XFlush (display);
    return sent;
}

// The area must lie within the screen, or the server refuses the request and the result is empty.
// Otherwise column 3 of row 2 in an area 100 wide is at index 203.
std::vector<std::uint32_t> XSession::pixels (int x, int y, int width, int height) const
{
    std::vector<std::uint32_t> area;
    if (display == nullptr)
        return area;

    auto* image =
        XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return area;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            area.push_back ((std::uint32_t) XGetPixel (image, column, row) & 0xffffffu);
    XDestroyImage (image);
    return area;
}

ProgramRun::ProgramRun (const juce::File& program, const juce::File& home, const juce::File& log,
                        const juce::StringArray& arguments, const juce::StringPairArray& extraEnvironment)
{
    // The environment as it is, with the user's folders all derived from the new HOME.
    std::vector<std::string> variables;
    for (auto** v = environ; *v != nullptr; ++v)
    {
        const juce::String entry (*v);
        const auto key = entry.upToFirstOccurrenceOf ("=", false, false);
        // With XDG_CONFIG_HOME gone, the default is .config under HOME, where the tests put and
        // read the settings file.
        if (key != "HOME" && ! key.startsWith ("XDG_DATA_HOME") && ! key.startsWith ("XDG_CACHE_HOME")
            && ! key.startsWith ("XDG_CONFIG_HOME"))
            variables.push_back (*v);
    }
    variables.push_back ("HOME=" + home.getFullPathName().toStdString());
    for (const auto& key : extraEnvironment.getAllKeys())
        variables.push_back ((key + "=" + extraEnvironment[key]).toStdString());

    juce::StringArray command { program.getFullPathName() };
    command.addArray (arguments);
    // Signalling -pid relies on the program leading a group whose id is its own pid.
    pid = startProgramInGroup (command, log, variables);
}

ProgramRun::~ProgramRun()
{
    if (pid <= 0)
        return;

    if (endingGrace.count() > 0)
        terminate (endingGrace);
    // Sent even after the program has ended, since helpers in its group can outlive it.
    kill (-pid, SIGKILL);
    if (! ended)
        waitpid (pid, nullptr, 0);
}

std::optional<int> ProgramRun::terminate (std::chrono::milliseconds limit)
{
    if (pid > 0 && ! ended)
        kill (-pid, SIGTERM);
    return waitForExit (limit);
}

std::optional<int> ProgramRun::waitForExit (std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return std::nullopt;

    // Once reaped, the pid can't be waited for again, so the stored status answers.
    if (ended)
        return status;

    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        int raw = 0;
        if (waitpid (pid, &raw, WNOHANG) == pid)
        {
            ended = true;
            // An exit with 3 gives 3; an end by SIGTERM, signal 15, gives 143.
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            return status;
        }
        // Checked after the poll, so a limit of zero still looks once.
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
} // namespace qw::test
