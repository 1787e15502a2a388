#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qw::test
{
/*  A process and what it started, read from /proc: for the tests that end a program and check that
    nothing of it is left, and for the benchmark that sums what a program and its helpers cost.
    Header only, with no test framework in it, so that a benchmark can use it too. */

inline std::string readProcFile (const std::string& path)
{
    std::ifstream in (path);
    return { std::istreambuf_iterator<char> (in), {} };
}

/*  The fields of a stat file (/proc/PID/stat or /proc/PID/task/TID/stat) from the state on: field
    n of proc(5) is at [n - 3]. The command name before them may hold spaces and brackets. Empty
    when the process is gone. */
inline std::vector<std::string> statFields (const std::string& statPath)
{
    const auto stat = readProcFile (statPath);
    const auto close = stat.rfind (')');
    if (close == std::string::npos)
        return {};
    std::istringstream in (stat.substr (close + 1));
    return { std::istream_iterator<std::string> (in), {} };
}

// utime + stime in clock ticks; 0 when the process is gone.
inline long long cpuTicks (const std::string& statPath)
{
    const auto fields = statFields (statPath);
    return fields.size() > 12 ? std::stoll (fields[14 - 3]) + std::stoll (fields[15 - 3]) : 0;
}

// The children of every thread of a process.
inline std::vector<pid_t> childrenOf (pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/task", error))
    {
        std::istringstream list (readProcFile ((task.path() / "children").string()));
        for (pid_t child = 0; list >> child;)
            children.push_back (child);
    }
    return children;
}
} // namespace qw::test
