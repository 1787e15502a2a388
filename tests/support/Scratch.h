#pragma once

#include <juce_core/juce_core.h>

namespace qw::test
{
// A fresh folder of the test's own under the system's temporary folder, removed with everything
// in it when the object goes.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& get() const noexcept { return folder; }
    // Every name in the folder, hidden ones too, sorted.
    juce::StringArray names() const;

private:
    juce::File folder;
};
} // namespace qw::test
