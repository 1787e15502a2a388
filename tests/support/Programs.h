#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace qw::test
{
struct ProgramResult
{
    bool finished = false; // false when it could not start, or ran past its time and was stopped
    int code = -1;         // its exit status once finished; -1 when a signal ended it
    std::string out, err;
    juce::String output; // what it printed on both streams, standard output first

    std::vector<std::string> errLines() const;
};

// Runs a program (the first word, a path) with the rest as its arguments, its input the file
// given (none: empty), to its end or for at most the given time, and keeps what it printed,
// byte for byte.
ProgramResult runProgram (const juce::StringArray& command, int timeoutMilliseconds = 120000,
                          const juce::File& standardInput = {});

// Starts it without waiting, its output thrown away; the process id, or -1.
int startProgram (const juce::StringArray& command);

// Starts it without waiting as the leader of a process group of its own (so that the whole group,
// whatever it starts, can be ended at once), with exactly the environment given and both its
// output streams in the log file; the process id, or -1.
int startProgramInGroup (const juce::StringArray& command, const juce::File& log,
                         const std::vector<std::string>& environment);
} // namespace qw::test
