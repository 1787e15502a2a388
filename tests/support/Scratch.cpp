/*
 * Creates a uniquely named temporary folder, deletes it with its contents on destruction and lists
 * its direct children.
 */
#include "Scratch.h"

namespace qw::test
{
ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("qw-test-" + juce::Uuid().toDashedString()))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

juce::StringArray ScratchFolder::names() const
{
    juce::StringArray list;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        list.add (f.getFileName());
    // Directory order is unspecified, so sorting makes comparisons repeatable; with case
    // respected, "B" comes before "a".
    list.sort (false);
    return list;
}
} // namespace qw::test
