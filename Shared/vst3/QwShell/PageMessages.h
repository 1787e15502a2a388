#pragma once

#include "ShellProcessor.h"

namespace qw
{
// A parameter's plain value as the page reads it: toggles as booleans, choices as whole indices
// (a half to the even neighbour), numbers unrounded.
juce::var pageValue (const Setting& row, float value);

/*  The two ends of the page's conversation with the plug-in, kept apart from the web view: the
    page event "qw" (parameter moves, gestures, the page's own text, engine messages, window
    size and "ready") and the state record "qwState" sent back. The editor owns one and only
    carries across what it receives and what it builds.

    Everything here runs on the message thread. A message that does not fit is dropped without
    a word; values out of range are clamped. */
class PageMessages
{
public:
    // What the messages need from the editor around the web view.
    class Page
    {
    public:
        virtual ~Page() = default;

        virtual bool hasWebView() const = 0;
        virtual void emitState (const juce::var& state) = 0;
        virtual double fitScale() const = 0;
        // The share of the page's width that really shows.
        virtual double shownShare() const = 0;
        // A new size for the editor at its current position.
        virtual void resizeEditor (int width, int height) = 0;
    };

    static constexpr int maxIdLength = 64;

    PageMessages (ShellProcessor& processor, Page& editorPage);

    void handlePageEvent (const juce::var& payload);

    // Sends a state record once the page has said "ready"; a full one adds the ui text, the
    // sample rate and whether this is the standalone program.
    void sendState (bool full);

    // The timer's state: full when a saved state was loaded since the previous tick. The load
    // counter is followed even before "ready", so a state loaded then arrives with the first
    // full state.
    void tick();

    // The timer's tick while the page cannot be seen: sends nothing, but takes (and so resets)
    // what a state would report over the tick, the engine's figures and the output peak, so that
    // the first state once shown covers its own tick and not the loudest moment of the hidden
    // span. Only the figures that are cheap to gather are taken, into a record kept for it.
    void tickHidden();

    // Ends every gesture the page opened and left open.
    void endGestures();

    bool isPageReady() const noexcept { return pageReady; }
    const juce::StringArray& getGrabbedIds() const noexcept { return grabbedIds; }

private:
    void setParameter (const juce::String& id, const juce::var& v);
    void grab (const juce::String& id, bool open);
    void zoom (double requested);
    juce::var makeState (bool full);

    ShellProcessor& shell;
    Page& page;
    juce::StringArray grabbedIds;
    bool pageReady = false;
    int lastLoadCount = -1;
    juce::DynamicObject hiddenFigures;
};
} // namespace qw
