#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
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

/*  A program started in a process group of its own, everything it prints kept in a log file (none
    given: thrown away). With a home folder given, its HOME is that folder and the user's folders
    all derive from it; without, it keeps this process's. On destruction the whole group is
    stopped, whatever the program started (the web view's helper, say) included. */
class ProgramRun
{
public:
    // Arguments follow the program; the extra variables are set in the environment, each in
    // place of any it had.
    ProgramRun (const juce::File& program, const juce::File& home, const juce::File& log,
                const juce::StringArray& arguments = {}, const juce::StringPairArray& extraEnvironment = {});
    ~ProgramRun();
    ProgramRun (const ProgramRun&) = delete;
    ProgramRun& operator= (const ProgramRun&) = delete;

    bool started() const noexcept { return pid > 0; }
    pid_t processId() const noexcept { return pid; }

    // Its exit status (128 + the signal when a signal ended it) once it has ended within the time;
    // nullopt otherwise.
    std::optional<int> waitForExit (std::chrono::milliseconds limit);

    // Asks the whole group to end (SIGTERM), for programs that tidy up after themselves, and
    // waits for the program's exit; the destructor still stops whatever is left.
    std::optional<int> terminate (std::chrono::milliseconds limit);

    // On destruction, ask first (as terminate does) and give it this long: for a client that
    // leaves its server in a good state only when it closes cleanly.
    void askToEndFirst (std::chrono::milliseconds grace) noexcept { endingGrace = grace; }

private:
    pid_t pid = -1;
    std::chrono::milliseconds endingGrace { 0 };
    bool ended = false;
    int status = -1;
};
} // namespace qw::test
