#pragma once

#include "PageMessages.h"
#include "ShellProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <optional>

namespace qw
{
/*  The plug-in's editor: a thin native window around the product's page, shown in a web view
    that loads it from the embedded files. It sizes itself from the designed size and the stored
    window scale, keeps the web view fitted to what really shows, and every 33 ms sends the page
    its state once the page has said it is ready.

    The web view is only ever allowed to show pages under the resource-provider root, so the
    native bridge is never offered to an outside page. */
class ShellEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr juce::uint32 backgroundArgb = 0xff050506;
    static constexpr int timerMilliseconds = 33;

    explicit ShellEditor (ShellProcessor& owner);
    ~ShellEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void moved() override;
    void timerCallback() override;

    // The largest scale of the designed size that suits the screen the editor is on.
    double fitScale() const;

    void sendState (bool full);
    void handlePageEvent (const juce::var& payload);
    std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path) const;

    juce::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }
    bool isPageReady() const noexcept { return messages.isPageReady(); }
    const juce::StringArray& getGrabbedIds() const noexcept { return messages.getGrabbedIds(); }
    double getWebScale() const noexcept { return webScale; }
    double getClip() const noexcept { return clip; }

private:
    class EditorPage final : public PageMessages::Page
    {
    public:
        explicit EditorPage (ShellEditor& owner) : editor (owner) {}

        bool hasWebView() const override { return editor.browser != nullptr; }
        void emitState (const juce::var& state) override;
        double fitScale() const override { return editor.fitScale(); }
        double shownShare() const override { return editor.clip; }
        void resizeEditor (int width, int height) override;

    private:
        ShellEditor& editor;
    };

    // The designed aspect and size limits, kept as sizeKeepingAspect does, within the area of the
    // window the editor is shown in, whatever edges are said to move.
    class SizeRule final : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                          bool isStretchingBottom, bool isStretchingRight) override;
    };

    bool followWindow();
    void measure();
    void fitBrowser();

    ShellProcessor& shell;
    SizeRule sizeRule;
    EditorPage page { *this };
    PageMessages messages { shell, page };
    std::unique_ptr<juce::WebBrowserComponent> browser;
    int ticks = 0;
    bool everShown = false;
    int hiddenTicks = 0;
    int offScreenChecks = 0;
    double webScale = 1.0;
    double clip = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellEditor)
};
} // namespace qw
