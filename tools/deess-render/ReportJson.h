#pragma once

#include "AudioFiles.h"

namespace deess::render
{
// One record as written: "pos", its output sample position, then the engine's fields in order.
juce::var positioned (juce::int64 pos, const juce::DynamicObject& record);

// A JSON array of report records, one record per line, streamed to a pending file.
class ReportJson
{
public:
    bool open (const juce::File& target, juce::String& error);
    void add (juce::int64 pos, const juce::DynamicObject& record);
    bool commit (juce::String& error);

private:
    PendingFile file;
    int count = 0;
};
} // namespace deess::render
