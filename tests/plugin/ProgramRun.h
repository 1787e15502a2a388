#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

using Display = struct _XDisplay;

namespace qw::test
{
// A top-level window on the X display: where it is and how large, in screen pixels.
struct WindowPlace
{
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

/*  A connection to the test's X display. It names the window-manager protocol atoms before any
    program starts: with no window manager on the display nobody else would, and the framework
    only offers a window's close request when they exist. The server keeps them while this
    connection is open. */
class XSession
{
public:
    XSession();
    ~XSession();
    XSession (const XSession&) = delete;
    XSession& operator= (const XSession&) = delete;

    bool isOpen() const noexcept { return display != nullptr; }

    // The process's own main window: named as given, larger than the toolkits' hidden leaders.
    std::optional<WindowPlace> findWindow (pid_t process, const juce::String& name) const;

    // Whether a window of another process is shown inside it: the web view's, once the editor is up.
    bool showsAnotherProcessInside (unsigned long window, pid_t owner) const;

    // Asks the window to close, as a window manager does for the user's close button.
    bool requestClose (unsigned long window) const;

    // The screen's pixels in an area, row by row as 0xRRGGBB; empty when they cannot be read.
    std::vector<std::uint32_t> pixels (int x, int y, int width, int height) const;

private:
    unsigned long ownerOf (unsigned long window) const;

    Display* display = nullptr;
    unsigned long protocols = 0, deleteWindow = 0, processId = 0;
};

/*  A program started in a process group of its own, with its own HOME, and everything it prints
    kept in a file. On destruction the whole group is stopped, the web view's helper included. */
class ProgramRun
{
public:
    // Arguments follow the program; the extra variables are added to the environment.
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
