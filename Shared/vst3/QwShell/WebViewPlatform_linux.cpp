// The framework declares its X11 calls only with the X headers in view.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WebViewPlatform.h"

#include <dlfcn.h>

namespace qw::platform
{
namespace
{
using XWindow = ::Window;

bool hasProperty (::Display* display, XWindow window, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    auto* x = juce::X11Symbols::getInstance();
    const auto status = x->xGetWindowProperty (display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                               &count, &remaining, &data);
    if (data != nullptr)
        x->xFree (data);
    return status == Success && type != None;
}

// Depth first, in the order the server lists the children; 0 when none is found.
template <typename Test>
XWindow findDescendant (::Display* display, XWindow parent, Test&& test)
{
    XWindow root = 0, parentOfParent = 0;
    XWindow* children = nullptr;
    unsigned int count = 0;
    auto* x = juce::X11Symbols::getInstance();
    if (x->xQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
        return 0;

    XWindow found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = test (children[i]) ? children[i] : findDescendant (display, children[i], test);

    if (children != nullptr)
        x->xFree (children);
    return found;
}

// The web view's windows belong to its child process and can go at any moment; the X error that
// a query of a vanished window raises must not reach a handler that ends the host.
class ScopedErrorTrap
{
public:
    explicit ScopedErrorTrap (::Display* d)
        : display (d)
        , previous (juce::X11Symbols::getInstance()->xSetErrorHandler (ignore))
    {
    }

    ~ScopedErrorTrap()
    {
        auto* x = juce::X11Symbols::getInstance();
        x->xSync (display, False);
        x->xSetErrorHandler (previous);
    }

private:
    static int ignore (::Display*, XErrorEvent*) { return 0; }

    ::Display* display;
    XErrorHandler previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedErrorTrap)
};

std::optional<XWindowAttributes> attributesOf (::Display* display, XWindow window)
{
    XWindowAttributes attributes {};
    if (juce::X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return std::nullopt;
    return attributes;
}

int widthOf (::Display* display, XWindow window)
{
    const auto attributes = attributesOf (display, window);
    return attributes.has_value() ? attributes->width : 0;
}

// A window that can show anything; the toolkit's input-only helper windows cannot.
bool draws (::Display* display, XWindow window)
{
    const auto attributes = attributesOf (display, window);
    return attributes.has_value() && attributes->c_class == InputOutput;
}
} // namespace

// WebKitGTK as the framework drives it keeps its data where it chooses and takes no background
// colour, and the framework picks it by default: nothing to add.
juce::WebBrowserComponent::Options withPlatformOptions (const juce::WebBrowserComponent::Options& options, juce::Colour)
{
    return options;
}

/*  The framework unloads the web view's libraries when it shuts down (the program ending, or
    the host unloading the plug-in), while a JavaScriptCore thread they started may still be
    waiting inside them, and that thread then wakes into unmapped code. Loaded once more, never
    to be unloaded, they outlive every such thread. Missing libraries are simply not there. */
void keepWebViewLibrariesLoaded()
{
    static const bool kept = []
    {
        for (const auto* name : { "libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0",
                                  "libgtk-3.so.0", "libglib-2.0.so.0" })
            dlopen (name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        return true;
    }();
    juce::ignoreUnused (kept);
}

// The web view runs in a child process and is embedded through XEmbed: its outer window is the
// embedded client, which carries the _XEMBED_INFO property; the page is laid out in that window's
// first descendant that can draw, or in the window itself when the toolkit gave its widgets no
// windows of their own.
std::optional<WebViewWidths> measureWebView (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto peerWindow = reinterpret_cast<XWindow> (peer.getNativeHandle());
    if (display == nullptr || peerWindow == 0)
        return std::nullopt;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ScopedErrorTrap trap (display);
    const auto embedInfo = juce::X11Symbols::getInstance()->xInternAtom (display, "_XEMBED_INFO", True);
    if (embedInfo == None)
        return std::nullopt;

    const auto host =
        findDescendant (display, peerWindow, [&] (XWindow w) { return hasProperty (display, w, embedInfo); });
    if (host == 0)
        return std::nullopt;

    const auto inner = findDescendant (display, host, [display] (XWindow w) { return draws (display, w); });
    const auto drawing = inner != 0 ? inner : host;
    return WebViewWidths { widthOf (display, peerWindow), widthOf (display, host), widthOf (display, drawing) };
}
} // namespace qw::platform
