#include "FuzzSupport.h"

#include <QwShell/ShellProcessor.h>
#include <deess-lite/Plugin.h>

namespace
{
struct Shell
{
    Shell()
    {
        qw::fuzz::initialiseFramework();
        processor.getStateInformation (initial);
    }

    juce::MemoryBlock save()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    qw::ShellProcessor processor { deess::lite::definition() };
    juce::MemoryBlock initial;
};

void requireParametersInRange (qw::ShellProcessor& processor)
{
    for (const auto& row : processor.getDefinition().settings)
        qw::fuzz::require (
            qw::fuzz::withinRow (row, processor.getParameterState().getRawParameterValue (row.id)->load()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Shell shell;
    auto& processor = shell.processor;

    // Every input starts from the same state; the first load of it may settle its form.
    processor.setStateInformation (shell.initial.getData(), static_cast<int> (shell.initial.getSize()));
    const auto before = shell.save();
    const auto loads = processor.getStateLoadCount();

    processor.setStateInformation (data, static_cast<int> (size));
    requireParametersInRange (processor);
    const auto after = shell.save();

    if (processor.getStateLoadCount() == loads)
    {
        // A state that does not fit changes nothing.
        qw::fuzz::require (after == before);
        return 0;
    }

    // What was saved loads back to itself.
    processor.setStateInformation (after.getData(), static_cast<int> (after.getSize()));
    qw::fuzz::require (shell.save() == after);
    return 0;
}
