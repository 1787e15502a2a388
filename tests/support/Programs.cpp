/*
 * Starts other programs for the tests and collects how they end. Every start goes through spawn,
 * which sets up the standard streams, the environment and, if asked, a new process group.
 * runProgram waits within a time limit and reads the output back from temporary files, while
 * startProgram and startProgramInGroup return the process id at once and leave the waiting to the
 * caller. ProgramRun keeps such an id: waitForExit stores the exit status when it reaps the
 * program, and the destructor kills the group and reaps the program if that has not happened yet.
 */
#include "Programs.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qw::test
{
namespace
{
// Where a started program's streams go, what environment it gets (nullptr: this process's) and
// whether it leads a process group of its own.
struct Launch
{
    const char* in;
    const char* out;
    const char* err; // nullptr: where standard output goes
    char* const* environment = nullptr;
    bool ownGroup = false;
};

// Gives the process id, or -1 for an empty command or a failed start. A first word without a slash
// is looked up in PATH.
int spawn (const juce::StringArray& command, const Launch& how)
{
    std::vector<std::string> words;
    for (const auto& a : command)
        words.push_back (a.toStdString());
    if (words.empty())
        return -1;
    // Filled only after words is complete, because a growing vector would move its strings and
    // leave these pointers dangling.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, how.in, O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, how.out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so stream 1 is already open when stream 2 is
    // copied from it. The copy shares one file offset, which keeps the two streams from
    // overwriting each other in a common log.
    if (how.err != nullptr)
        posix_spawn_file_actions_addopen (&actions, 2, how.err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    if (how.ownGroup)
    {
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 stands for a new group numbered like the child itself, which is why ProgramRun
        // can signal the whole group as -pid.
        posix_spawnattr_setpgroup (&attributes, 0);
    }

    pid_t pid = 0;
    const bool started = posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(),
                                       how.environment != nullptr ? how.environment : environ)
        == 0;
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return started ? (int) pid : -1;
}
} // namespace

std::vector<std::string> ProgramResult::errLines() const
{
    // A closing newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
    std::vector<std::string> lines;
    std::istringstream in (err);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

ProgramResult runProgram (const juce::StringArray& command, int timeoutMilliseconds, const juce::File& standardInput)
{
    // With files instead of pipes, a program that prints a lot cannot block on a full pipe while
    // the loop below only polls for its end.
    const auto outFile = juce::File::createTempFile ("out"), errFile = juce::File::createTempFile ("err");
    ProgramResult run;
    const auto inPath = standardInput == juce::File() ? juce::String ("/dev/null") : standardInput.getFullPathName();
    const int pid = spawn (
        command, { inPath.toRawUTF8(), outFile.getFullPathName().toRawUTF8(), errFile.getFullPathName().toRawUTF8() });
    if (pid > 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
        int status = 0;
        for (;;)
        {
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                run.finished = true;
                run.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end)
            {
                // SIGKILL cannot be caught, so the blocking wait after it can reap the program.
                // finished stays false, and what was printed until then is still read below.
                kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }
    else
    {
        run.err = "could not start " + command[0].toStdString();
    }

    // Byte for byte: standard output may be audio.
    for (const auto& [file, text] : { std::pair (outFile, &run.out), std::pair (errFile, &run.err) })
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        // Appends rather than assigns, so that the "could not start" text in err is kept.
        text->append (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }
    outFile.deleteFile();
    errFile.deleteFile();
    // The conversion stops at the first zero byte, so binary output has to be taken from out.
    run.output = juce::String::fromUTF8 (run.out.c_str());
    if (run.output.isNotEmpty() && ! run.output.endsWithChar ('\n') && ! run.err.empty())
        run.output << "\n";
    run.output << juce::String::fromUTF8 (run.err.c_str());
    return run;
}

int startProgram (const juce::StringArray& command)
{
    return spawn (command, { "/dev/null", "/dev/null", "/dev/null" });
}

int startProgramInGroup (const juce::StringArray& command, const juce::File& log,
                         const std::vector<std::string>& environment)
{
    // Copied because envp needs writable characters; the copy has to live until spawn returns.
    std::vector<std::string> variables (environment);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back (v.data());
    envp.push_back (nullptr);
    const auto logPath = log.getFullPathName().toStdString();
    return spawn (command, { "/dev/null", logPath.c_str(), nullptr, envp.data(), true });
}

ProgramRun::ProgramRun (const juce::File& program, const juce::File& home, const juce::File& log,
                        const juce::StringArray& arguments, const juce::StringPairArray& extraEnvironment)
{
    // The environment as it is, less what is given anew: the user's folders, with a new HOME.
    const auto replaced = [&] (const juce::String& key)
    {
        // With a new home the XDG folders are dropped as well, since they would otherwise still
        // point programs at the user's real ones.
        return extraEnvironment.containsKey (key)
            || (home != juce::File()
                && (key == "HOME" || key == "XDG_DATA_HOME" || key == "XDG_CACHE_HOME" || key == "XDG_CONFIG_HOME"));
    };
    std::vector<std::string> variables;
    for (auto** v = environ; *v != nullptr; ++v)
        if (! replaced (juce::String (*v).upToFirstOccurrenceOf ("=", false, false)))
            variables.push_back (*v);
    if (home != juce::File())
        variables.push_back ("HOME=" + home.getFullPathName().toStdString());
    for (const auto& key : extraEnvironment.getAllKeys())
        variables.push_back ((key + "=" + extraEnvironment[key]).toStdString());

    juce::StringArray command { program.getFullPathName() };
    command.addArray (arguments);
    pid = startProgramInGroup (command, log != juce::File() ? log : juce::File ("/dev/null"), variables);
}

ProgramRun::~ProgramRun()
{
    // After a failed start pid is -1, and kill (-pid, ...) would then signal process 1.
    if (pid <= 0)
        return;

    if (endingGrace.count() > 0)
        terminate (endingGrace);
    // Sent even when the program has already ended, as helpers it started may still be running in
    // the group.
    kill (-pid, SIGKILL);
    if (! ended)
        waitpid (pid, nullptr, 0);
}

std::optional<int> ProgramRun::terminate (std::chrono::milliseconds limit)
{
    if (pid > 0 && ! ended)
        kill (-pid, SIGTERM);
    return waitForExit (limit);
}

std::optional<int> ProgramRun::waitForExit (std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return std::nullopt;

    // The system hands out an exit status only once, so later calls answer from the stored one.
    if (ended)
        return status;

    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        int raw = 0;
        if (waitpid (pid, &raw, WNOHANG) == pid)
        {
            ended = true;
            // Ended by SIGTERM, which is 15, it gives 143, the way shells report it.
            status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            return status;
        }
        // Tested after waitpid, so even a limit of 0 asks once and notices a program that has
        // already ended.
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
} // namespace qw::test
