/*
 * Treats each line of the input as one page event, parses it as JSON and hands it to the message
 * handler, with a stub page and a listener standing in for the editor and the host. After each
 * line the parameters must lie within their ranges, and at the end no gesture may remain open. The
 * processor and listener outlive an input while the handler is new each time, so closing the
 * gestures also gives the next input a clean start.
 */
#include "FuzzSupport.h"

#include <QwShell/PageMessages.h>
#include <deess-lite/Plugin.h>

#include <map>

namespace
{
class QuietPage final : public qw::PageMessages::Page
{
public:
    bool hasWebView() const override { return true; }
    void emitState (const juce::var&) override {}
    double fitScale() const override { return 1.5; }
    double shownShare() const override { return 1.0; }
    void resizeEditor (int width, int height) override { qw::fuzz::require (width > 0 && height > 0); }
};

// Counts the gestures each parameter has open, as a host sees them.
class GestureCount final : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        // An index not seen before counts from zero, so a second start without an end gives 2 and
        // aborts.
        qw::fuzz::require (++open[index] == 1);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        // An end without a start would give -1.
        qw::fuzz::require (--open[index] == 0);
    }

    bool noneOpen() const
    {
        for (const auto& [index, count] : open)
            if (count != 0)
                return false;
        return true;
    }

private:
    std::map<int, int> open;
};

struct Editor
{
    Editor()
    {
        qw::fuzz::initialiseFramework();
        processor.addListener (&gestures);
    }

    ~Editor() { processor.removeListener (&gestures); }

    qw::ShellProcessor processor { deess::lite::definition() };
    QuietPage page;
    GestureCount gestures;
};

} // namespace

// Each line of the input is one page event.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Editor editor;
    qw::PageMessages messages (editor.processor, editor.page);

    const auto text = qw::fuzz::textFrom (data, size);
    if (! text.has_value())
        return 0;

    for (const auto& line : juce::StringArray::fromLines (*text))
    {
        // Text that is not JSON parses to a void value, which the handler must cope with too.
        messages.handlePageEvent (juce::JSON::parse (line));
        for (const auto& row : editor.processor.getDefinition().settings)
            qw::fuzz::require (
                qw::fuzz::withinRow (row, editor.processor.getParameterState().getRawParameterValue (row.id)->load()));
    }

    messages.endGestures();
    qw::fuzz::require (editor.gestures.noneOpen());
    return 0;
}
