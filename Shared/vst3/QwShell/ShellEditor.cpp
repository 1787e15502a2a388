#include "ShellEditor.h"

#include "EditorLayout.h"
#include "PageResources.h"
#include "WebViewPlatform.h"

namespace qw
{
namespace
{
// Keeps the web view on the product's own page: any address outside the resource-provider root
// (a link, a script, a redirect) is refused, so no other page ever gets the native bridge.
class PageBrowser final : public juce::WebBrowserComponent
{
public:
    using juce::WebBrowserComponent::WebBrowserComponent;

    bool pageAboutToLoad (const juce::String& newURL) override { return newURL.startsWith (getResourceProviderRoot()); }
};
} // namespace

ShellEditor::ShellEditor (ShellProcessor& owner) : juce::AudioProcessorEditor (owner), shell (owner)
{
    const auto options =
        juce::WebBrowserComponent::Options {}
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider ([this] (const juce::String& path) { return serveResource (path); })
            .withEventListener ("qw", [this] (const juce::var& payload) { handlePageEvent (payload); });

    platform::keepWebViewLibrariesLoaded();
    browser = std::make_unique<PageBrowser> (platform::withPlatformOptions (options, juce::Colour (backgroundArgb)));
    addAndMakeVisible (*browser);

    setResizable (true, false);
    setConstrainer (&sizeRule);

    const auto& product = shell.getDefinition();
    const auto w = product.editorWidth;
    const auto h = product.editorHeight;
    sizeRule.setFixedAspectRatio (w > 0 && h > 0 ? static_cast<double> (w) / h : 0.0);
    sizeRule.setSizeLimits ((2 * w) / 5, (2 * h) / 5, 2 * w, 2 * h);

    const auto opening = scaledSize (w, h, openingScale (shell.getWindowScale(), fitScale()));
    setSize (opening.x, opening.y);

    browser->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    startTimer (timerMilliseconds);
}

ShellEditor::~ShellEditor()
{
    stopTimer();
    messages.endGestures();
    browser.reset();
    setConstrainer (nullptr);
}

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundArgb));
}

void ShellEditor::resized()
{
    fitBrowser();

    if (getWidth() > 50)
        shell.setWindowScale (static_cast<double> (getWidth()) / shell.getDefinition().editorWidth);

    ticks = 0;
}

void ShellEditor::SizeRule::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                         const juce::Rectangle<int>& limits, bool isStretchingTop,
                                         bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    const auto aspect = getFixedAspectRatio();
    if (aspect <= 0.0)
    {
        juce::ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, isStretchingTop, isStretchingLeft,
                                                       isStretchingBottom, isStretchingRight);
        return;
    }

    // The room up to the limits' far sides, or from their near sides to the edge that stays.
    const juce::Point<int> room = limits.isEmpty()
        ? juce::Point<int>()
        : juce::Point<int> { isStretchingLeft ? previous.getRight() - limits.getX() : limits.getRight() - bounds.getX(),
                             isStretchingTop ? previous.getBottom() - limits.getY()
                                             : limits.getBottom() - bounds.getY() };
    const auto size = sizeKeepingAspect (
        { bounds.getWidth(), bounds.getHeight() }, { previous.getWidth(), previous.getHeight() },
        { aspect, getMinimumWidth(), getMinimumHeight(), getMaximumWidth(), getMaximumHeight() }, room);
    bounds = { isStretchingLeft ? previous.getRight() - size.x : bounds.getX(),
               isStretchingTop ? previous.getBottom() - size.y : bounds.getY(), size.x, size.y };
}

void ShellEditor::fitBrowser()
{
    if (browser != nullptr)
        browser->setBounds (0, 0, roundHalfEven (getWidth() * webScale), roundHalfEven (getHeight() * webScale));
}

void ShellEditor::moved()
{
    if (browser != nullptr)
        platform::fitWebViewWindows (*browser);
}

void ShellEditor::timerCallback()
{
    // Hidden, nothing is measured or sent and the page draws nothing, but the peaks are still
    // taken; the state-load counter is left for the first tick after showing, which then sends a
    // load made meanwhile in full.
    if (! followWindow())
    {
        messages.tickHidden();
        return;
    }

    if (ticks < 150 || ticks % 30 == 0)
        measure();

    ++ticks;
    messages.tick();
}

/*  The web view is hidden while the window it is shown in is off screen (minimised, or unmapped
    by the host), so the page stops drawing, and shown again when the window is. Until the window
    has first been on screen the web view stays as it is, so that it does not flicker at opening. */
bool ShellEditor::followWindow()
{
    if (browser == nullptr)
        return false;

    // Hidden, the window is looked at every fourth tick only: about 130 ms to show again.
    if (! browser->isVisible() && ++hiddenTicks % 4 != 0)
        return false;

    // Off screen for three checks in a row before hiding: a window the toolkit remaps in passing
    // keeps its web view.
    auto* peer = getPeer();
    const auto onScreen = peer != nullptr && platform::isOnScreen (*peer);
    everShown = everShown || onScreen;
    offScreenChecks = onScreen ? 0 : offScreenChecks + 1;
    const auto show = onScreen || ! everShown || (browser->isVisible() && offScreenChecks < 3);
    if (show != browser->isVisible())
    {
        browser->setVisible (show);
        ticks = 0;
    }
    return show;
}

void ShellEditor::measure()
{
    if (getPeer() == nullptr || browser == nullptr)
        return;

    platform::fitWebViewWindows (*browser);
    const auto widths = platform::measureWebView (*this);
    if (! widths.has_value())
        return;

    const auto fit = fitWebView (*widths, { webScale, clip, false });
    webScale = fit.webScale;
    clip = fit.clip;
    if (fit.stretched)
        fitBrowser();
}

double ShellEditor::fitScale() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : nullptr;
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return 1.0;

    const auto& product = shell.getDefinition();
    return fitScaleFor (display->userArea, product.editorWidth, product.editorHeight);
}

void ShellEditor::sendState (bool full)
{
    messages.sendState (full);
}

void ShellEditor::handlePageEvent (const juce::var& payload)
{
    messages.handlePageEvent (payload);
}

std::optional<juce::WebBrowserComponent::Resource> ShellEditor::serveResource (const juce::String& path) const
{
    return qw::serveResource (shell.getDefinition(), path);
}

void ShellEditor::EditorPage::emitState (const juce::var& state)
{
    editor.browser->emitEventIfBrowserIsVisible ("qwState", state);
}

void ShellEditor::EditorPage::resizeEditor (int width, int height)
{
    editor.setBounds (editor.getX(), editor.getY(), width, height);
}
} // namespace qw
