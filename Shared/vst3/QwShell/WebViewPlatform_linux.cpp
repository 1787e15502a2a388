// The framework declares its X11 calls only with the X headers in view.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WebViewPlatform.h"

#include <cstdlib>
#include <cstring>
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

// The framework's Linux web view takes its data folder and background colour from the same part
// of the options as WebView2 does.
juce::WebBrowserComponent::Options withPlatformOptions (const juce::WebBrowserComponent::Options& options,
                                                        juce::Colour background)
{
    const auto folder = webViewDataFolder();
    folder.createDirectory();
    return options.withWinWebView2Options (
        juce::WebBrowserComponent::Options::WinWebView2 {}.withUserDataFolder (folder).withBackgroundColour (
            background));
}

// Under the user's data folder, where the toolkit's own programs keep what a web view stores.
juce::File webViewDataFolder()
{
    const auto* xdg = std::getenv ("XDG_DATA_HOME");
    const auto base = xdg != nullptr && juce::File::isAbsolutePath (xdg)
        ? juce::File (xdg)
        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    const auto host = juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
    return base.getChildFile ("Quarrow").getChildFile ("WebView").getChildFile (hostFolderName (host));
}

juce::String hostFolderName (const juce::String& executablePath)
{
    const auto slash = executablePath.lastIndexOfChar ('/');
    const auto dot = executablePath.lastIndexOfChar ('.');
    const auto name =
        dot > slash + 1 ? executablePath.substring (slash + 1, dot) : executablePath.substring (slash + 1);
    return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").substring (0, 40);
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
std::optional<WebViewWidths> measureWebView (juce::Component& editor)
{
    auto* peer = editor.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto peerWindow = peer != nullptr ? reinterpret_cast<XWindow> (peer->getNativeHandle()) : XWindow {};
    if (display == nullptr || peerWindow == 0)
        return std::nullopt;

    // The editor may be only part of its window (the standalone program's has a title bar and
    // may be larger than the editor): what counts is the editor's own area, in the window's pixels.
    const auto area = peer->getComponent().getLocalArea (&editor, editor.getLocalBounds());
    const auto editorWidth = juce::roundToInt (area.getWidth() * peer->getPlatformScaleFactor());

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
    return WebViewWidths { editorWidth, widthOf (display, host), widthOf (display, drawing) };
}

bool isOnScreen (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = reinterpret_cast<XWindow> (peer.getNativeHandle());
    if (display == nullptr || window == 0)
        return false;

    std::optional<XWindowAttributes> attributes;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        const ScopedErrorTrap trap (display);
        attributes = attributesOf (display, window);
    }
    // A window manager unmaps a minimised window, so that is covered too.
    return attributes.has_value() && attributes->map_state == IsViewable;
}

void fitWebViewWindows (juce::WebBrowserComponent& browser)
{
    for (auto* child : browser.getChildren())
        if (auto* embedded = dynamic_cast<juce::XEmbedComponent*> (child))
            embedded->updateEmbeddedBounds();

    // The framework maps the web view's window when its process says it wants to be mapped, but
    // reads the wish only when told it changed: a hide and a show in quick succession can leave
    // the window unmapped for good. Shown, it is mapped here whenever it wants to be.
    auto* peer = browser.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (! browser.isVisible() || peer == nullptr || display == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ScopedErrorTrap trap (display);
    auto* x = juce::X11Symbols::getInstance();
    const auto embedInfo = x->xInternAtom (display, "_XEMBED_INFO", True);
    if (embedInfo == None)
        return;
    const auto client = findDescendant (display, reinterpret_cast<XWindow> (peer->getNativeHandle()),
                                        [&] (XWindow w) { return hasProperty (display, w, embedInfo); });
    const auto attributes = attributesOf (display, client);
    if (client == 0 || ! attributes.has_value() || attributes->map_state != IsUnmapped)
        return;

    juce::XWindowSystemUtilities::GetXProperty info (display, client, embedInfo, 0, 2, false, embedInfo);
    constexpr long mappedFlag = 1; // XEMBED_MAPPED
    long flags = 0;
    if (info.success && info.actualFormat == 32 && info.numItems >= 2 && info.data != nullptr)
        std::memcpy (&flags, info.data + sizeof (long), sizeof (long));
    if ((flags & mappedFlag) != 0)
        x->xMapWindow (display, client);
}
} // namespace qw::platform
