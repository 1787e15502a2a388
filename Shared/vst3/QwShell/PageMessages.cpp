/*
 * Turns page events into parameter changes, gestures, engine messages and resizes, and builds the
 * state records that go back. Incoming payloads are checked for type before they are used. Nothing
 * is sent until the page's "ready" sets pageReady; from then on tick sends a record each time, a
 * full one after a state load. Building a record takes the output peak, so each record built uses
 * up that reading.
 */
#include "PageMessages.h"

#include "EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace qw
{
namespace
{
// Booleans and numeric strings do not count as numbers here, although a var would convert them;
// "set" admits booleans separately.
bool isNumber (const juce::var& v) noexcept
{
    return v.isInt() || v.isInt64() || v.isDouble();
}
} // namespace

juce::var pageValue (const Setting& row, float value)
{
    switch (row.kind)
    {
        case Setting::Toggle:
            return Setting::isOn (value);
        case Setting::Choice:
            return roundHalfEven (value);
        default:
            return static_cast<double> (value);
    }
}

PageMessages::PageMessages (ShellProcessor& processor, Page& editorPage) : shell (processor), page (editorPage) {}

void PageMessages::handlePageEvent (const juce::var& payload)
{
    if (payload.isArray() || payload.getDynamicObject() == nullptr)
        return;

    const auto t = payload.getProperty ("t", {}).toString();
    const auto v = payload.getProperty ("v", {});
    // A longer id is cut to its first 64 characters and then looked up like any other.
    const auto id = payload.getProperty ("id", {}).toString().substring (0, maxIdLength);

    if (t == "ready")
    {
        // The flag has to be set before the call, since sendState returns early without it. A page
        // that says "ready" again gets another full record.
        pageReady = true;
        sendState (true);
    }
    else if (t == "set")
    {
        if (isNumber (v) || v.isBool())
            setParameter (id, v);
    }
    else if (t == "grab")
    {
        if (v.isBool())
            grab (id, static_cast<bool> (v));
    }
    else if (t == "ui")
    {
        if (v.isString())
            shell.setUiText (v.toString());
    }
    else if (t == "msg")
    {
        shell.getEngine().handleMessage (v);
    }
    else if (t == "zoom")
    {
        if (v.isInt() || v.isDouble())
            zoom (static_cast<double> (v));
    }
}

void PageMessages::setParameter (const juce::String& id, const juce::var& v)
{
    const auto& rows = shell.getDefinition().settings;
    const auto row = std::find_if (rows.begin(), rows.end(), [&id] (const Setting& s) { return s.id == id; });
    if (row == rows.end())
        return;

    const auto value = v.isBool() ? (static_cast<bool> (v) ? 1.0 : 0.0) : static_cast<double> (v);
    // A NaN would otherwise come out of the clamp below as the row's maximum, because both
    // comparisons with it are false.
    if (! std::isfinite (value))
        return;

    auto* parameter = shell.getParameterState().getParameter (id);
    if (parameter == nullptr)
        return;

    const auto single = static_cast<float> (value);
    // The limits apply to the plain value before it is converted to the host's 0 to 1 position: 7
    // in a row that ends at 5 is sent as 5.
    const auto clamped = single < row->min ? row->min : std::min (row->max, single);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (clamped));
}

void PageMessages::grab (const juce::String& id, bool open)
{
    auto* parameter = shell.getParameterState().getParameter (id);
    if (parameter == nullptr)
        return;

    // grabbedIds pairs each begin with one end: a second grab of an open id, or a release of one
    // that is not open, does nothing.
    const auto isOpen = grabbedIds.contains (id);
    if (open && ! isOpen)
    {
        grabbedIds.add (id);
        parameter->beginChangeGesture();
    }
    else if (! open && isOpen)
    {
        grabbedIds.removeString (id);
        parameter->endChangeGesture();
    }
}

void PageMessages::zoom (double requested)
{
    // A NaN request passes through jlimit and the comparison below, and is stopped by the finite
    // check. Asking for 3.0 where the fit is 1.66 resizes a 900 by 560 design to 1494 by 930.
    const auto z = juce::jlimit (0.5, 4.0, requested);
    const auto fit = page.fitScale();
    const auto s = fit < z ? fit : z;
    if (! std::isfinite (s))
        return;

    const auto& product = shell.getDefinition();
    const auto size = scaledSize (product.editorWidth, product.editorHeight, s);
    page.resizeEditor (size.x, size.y);
}

void PageMessages::endGestures()
{
    // The list is cleared after the loop, not during it, so the iteration stays valid. An id
    // without a parameter is skipped.
    for (const auto& id : grabbedIds)
        if (auto* parameter = shell.getParameterState().getParameter (id))
            parameter->endChangeGesture();

    grabbedIds.clear();
}

void PageMessages::sendState (bool full)
{
    // Returning before makeState leaves the output peak untaken, so it is still there for the next
    // record.
    if (! page.hasWebView() || ! pageReady)
        return;

    page.emitState (makeState (full));
}

void PageMessages::tick()
{
    // lastLoadCount starts at -1, so a first count of 0 already asks for a full record; after
    // that, 3 followed by 3 is an ordinary tick and 3 followed by 4 a full one.
    const auto loads = shell.getStateLoadCount();
    const auto full = loads != lastLoadCount;
    lastLoadCount = loads;
    sendState (full);
}

void PageMessages::tickHidden()
{
    if (! page.hasWebView())
        return;

    // The same names every tick, so the record's values are replaced in place.
    shell.getEngine().collectFigures (hiddenFigures);
    shell.takePeak();
}

juce::var PageMessages::makeState (bool full)
{
    // The var shares ownership of the reference-counted object, so the raw pointer stays usable
    // while record lives. The nested objects p and report are likewise held by state before they
    // are filled.
    auto* state = new juce::DynamicObject();
    juce::var record (state);

    const auto& rows = shell.getDefinition().settings;
    const auto values = shell.getCurrentValues();
    auto* p = new juce::DynamicObject();
    state->setProperty ("p", juce::var (p));
    // Both lengths bound the loop, as the settings list and the values array come from separate
    // calls.
    for (size_t i = 0; i < rows.size() && i < values.size(); ++i)
        p->setProperty (rows[i].id, pageValue (rows[i], values[i]));

    auto* report = new juce::DynamicObject();
    state->setProperty ("x", juce::var (report));
    shell.getEngine().collectReport (*report);

    state->setProperty ("peak", static_cast<double> (shell.takePeak()));
    state->setProperty ("rms", static_cast<double> (shell.getRms()));
    state->setProperty ("clip", page.shownShare());
    state->setProperty ("bpm", static_cast<double> (shell.getSongBpm()));
    state->setProperty ("playing", shell.isSongPlaying());
    state->setProperty ("ppq", shell.getSongPpq());
    state->setProperty ("hasPos", shell.hasSongPosition());

    if (full)
    {
        state->setProperty ("ui", shell.getUiText());
        state->setProperty ("sr", shell.getCurrentSampleRate());
        state->setProperty ("standalone", shell.isStandalone());
    }

    return record;
}
} // namespace qw
