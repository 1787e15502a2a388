/*
 * Finds, measures, reads and steers other programs' windows through one Xlib connection. The
 * constructor opens it, installs the error handler and creates the atoms that later calls use. A
 * lookup walks child lists down from the root or a given window, and the id it yields feeds the
 * calls that measure, close or resize. Since those windows can vanish between two requests, a
 * failed query reads as absent. Requests meant for a window manager go to the root as client
 * messages, and WindowManager waits on a short-lived session until its program shows up there.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <thread>

namespace qw::test
{
namespace
{
// The programs' windows come and go while they are looked at; a window that vanished between two
// requests is simply not the one sought, not a reason for Xlib to end the test.
int ignoreVanishedWindows (Display*, XErrorEvent*)
{
    // Xlib's default handler would end the process. It disregards the value returned here; the
    // failed call reports through its own status.
    return 0;
}

// The children of a window, bottom first; empty when it is gone.
std::vector<Window> childrenOf (Display* display, Window parent)
{
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, parent, &root, &up, &children, &count) == 0)
        return {};
    // A window without children gives a null list and a count of 0, which make an empty range; the
    // list is Xlib's memory, hence the copy and the XFree.
    std::vector<Window> found (children, children + count);
    if (children != nullptr)
        XFree (children);
    return found;
}

bool hasProperty (Display* display, Window window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty (display, window, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &remaining,
                        &data);
    if (data != nullptr)
        XFree (data);
    // The server answers with type None when the property does not exist, and a failed request
    // leaves the initial None, so both read as absent.
    return type != None;
}
} // namespace

XSession::XSession() : display (XOpenDisplay (nullptr))
{
    if (display == nullptr)
        return;

    XSetErrorHandler (ignoreVanishedWindows);

    // False makes the server create an atom that is missing, so the two calls whose results are
    // dropped still have their effect.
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
    // Xlib hands over 32-bit items as longs, which are 64 bits wide on 64-bit Linux, so the value
    // is read through unsigned long. Without the property the owner is 0.
    const auto owner = items == 1 ? *reinterpret_cast<unsigned long*> (data) : 0;
    XFree (data);
    return owner;
}

std::optional<WindowPlace> XSession::findWindow (pid_t process, const juce::String& name) const
{
    if (display == nullptr)
        return std::nullopt;

    // Only the root's direct children are looked at, bottom of the stack first, so the lowest of
    // several matches is returned.
    for (const auto window : childrenOf (display, DefaultRootWindow (display)))
    {
        if (ownerOf (window) != (unsigned long) process)
            continue;

        // The framework names its windows in UTF-8, which XFetchName does not read.
        XTextProperty title {};
        const bool named = XGetWMName (display, window, &title) != 0 && title.value != nullptr
            && juce::String::fromUTF8 (reinterpret_cast<const char*> (title.value), (int) title.nitems) == name;
        if (title.value != nullptr)
            XFree (title.value);

        XWindowAttributes attributes {};
        if (named && XGetWindowAttributes (display, window, &attributes) != 0 && attributes.width >= 100
            && attributes.map_state == IsViewable)
            return areaOf (window);
    }
    return std::nullopt;
}

bool XSession::showsAnotherProcessInside (unsigned long window, pid_t owner) const
{
    if (display == nullptr)
        return false;

    for (const auto child : childrenOf (display, window))
    {
        XWindowAttributes attributes {};
        // Owner 0 means the window names no process: it is no match itself, but its descendants
        // are still searched.
        const auto other = ownerOf (child);
        if ((other != 0 && other != (unsigned long) owner && XGetWindowAttributes (display, child, &attributes) != 0
             && attributes.width >= 100 && attributes.map_state == IsViewable)
            || showsAnotherProcessInside (child, owner))
            return true;
    }
    return false;
}

unsigned long XSession::webViewWindowIn (unsigned long parent) const
{
    if (display == nullptr)
        return 0;

    const auto info = XInternAtom (display, "_XEMBED_INFO", False);
    // Each child is tested before its own children, so the outermost match on a branch wins; the
    // parent itself is not tested.
    for (const auto child : childrenOf (display, parent))
        if (const auto found = hasProperty (display, child, info) ? child : webViewWindowIn (child); found != 0)
            return found;
    return 0;
}

WindowPlace XSession::areaOf (unsigned long window, unsigned long relativeTo) const
{
    XWindowAttributes attributes {};
    if (display == nullptr || window == 0 || XGetWindowAttributes (display, window, &attributes) == 0)
        return {};
    // The position in the attributes is relative to the parent, so the window's own corner (0, 0)
    // is translated instead.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, relativeTo != 0 ? relativeTo : DefaultRootWindow (display), 0, 0, &x, &y,
                           &child);
    return { window, x, y, attributes.width, attributes.height };
}

bool XSession::isViewable (unsigned long window) const
{
    XWindowAttributes attributes {};
    return display != nullptr && XGetWindowAttributes (display, window, &attributes) != 0
        && attributes.map_state == IsViewable;
}

std::vector<std::uint32_t> XSession::pixels (int x, int y, int width, int height) const
{
    std::vector<std::uint32_t> area;
    if (display == nullptr || width <= 0 || height <= 0)
        return area;

    // An area reaching off the screen makes the request fail, which arrives here as a null image.
    auto* image =
        XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return area;
    area.reserve ((size_t) width * (size_t) height);
    // A true-colour screen's pixels are read straight from the image: a whole window's, pixel by
    // pixel through Xlib, would hold a grabbed server for tens of milliseconds.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000
        && image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            std::uint32_t pixel = 0;
            if (direct)
                std::memcpy (&pixel, image->data + (size_t) row * (size_t) image->bytes_per_line + (size_t) column * 4,
                             4);
            else
                pixel = (std::uint32_t) XGetPixel (image, column, row);
            // Clears the unused top byte: the bytes 30 20 10 ff, lowest first, make 0xff102030 and
            // are stored as 0x102030.
            area.push_back (pixel & 0xffffffu);
        }
    XDestroyImage (image);
    return area;
}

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
    // True says only that the event could be sent, not that the window exists or will close.
    const auto sent = XSendEvent (display, window, False, NoEventMask, &event) != 0;
    XFlush (display);
    return sent;
}

void XSession::minimiseFromOutside (unsigned long window) const
{
    sendToRoot (window, XInternAtom (display, "WM_CHANGE_STATE", False), { IconicState });
}

void XSession::restoreFromOutside (unsigned long window) const
{
    // Source 2 marks the request as a pager's, and so as the user's own doing; 1 would mean an
    // ordinary application.
    sendToRoot (window, XInternAtom (display, "_NET_ACTIVE_WINDOW", False), { 2 });
}

void XSession::maximiseFromOutside (unsigned long window) const
{
    // Add both states, asked by a normal application.
    sendToRoot (window, XInternAtom (display, "_NET_WM_STATE", False),
                { 1, (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                  (long) XInternAtom (display, "_NET_WM_STATE_MAXIMIZED_HORZ", False), 1 });
}

void XSession::resizeFromOutside (unsigned long window, int width, int height) const
{
    XResizeWindow (display, window, (unsigned) width, (unsigned) height);
    XSync (display, False);
}

void XSession::hold() const
{
    // This connection is still served while the others wait, so waiting for another program
    // between here and letGo would hang.
    XGrabServer (display);
}

void XSession::letGo() const
{
    XUngrabServer (display);
    // Sends the ungrab out at once; left in Xlib's buffer, it would keep the other clients
    // blocked.
    XSync (display, False);
}

void XSession::sendToRoot (unsigned long window, unsigned long message, std::initializer_list<long> values) const
{
    // The message names the target window but is delivered to the root, where a window manager
    // listens under these masks. The event has room for five longs; values not given stay 0.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    int i = 0;
    for (const auto value : values)
        event.xclient.data.l[i++] = value;
    XSendEvent (display, DefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync (display, False);
}

WindowManager::WindowManager() : program (juce::File (QW_OPENBOX), {}, {}, { "--sm-disable" })
{
    const XSession screen;
    if (! program.started() || ! screen.isOpen())
        return;
    const auto check = XInternAtom (screen.display, "_NET_SUPPORTING_WM_CHECK", False);
    // 200 tries 50 ms apart make up the ten seconds; after that running stays false.
    for (int i = 0; i < 200 && ! running; ++i)
    {
        running = hasProperty (screen.display, DefaultRootWindow (screen.display), check);
        if (! running)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}
} // namespace qw::test
