/*
 * Reads the command line, renders the jobs it asks for and reports how they went. main parses the
 * options and plans the jobs, and returns early if either step fails, so a bad request stops
 * before any rendering. runJobs then does the work while a shared atomic count feeds the progress
 * bar. The outcomes, held in the order of the jobs, are finally folded into messages, a summary
 * and one exit code.
 */
#include <deess-render/Batch.h>
#include <deess-render/Progress.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <sched.h>
#include <thread>

#ifndef DEESS_RENDER_IDENTITY
#error "the build gives the product's identity as DEESS_RENDER_IDENTITY"
#endif

namespace
{
constexpr int badRequest = deess::render::exitCode::failed;

void say (const char* kind, const juce::String& message)
{
    std::cerr << "deess-render: " << kind << ": " << message << std::endl;
}

// The cores this process may run on (taskset and cgroups leave fewer than the machine has).
int usableCores()
{
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    // Pid 0 asks about the calling thread. If the call fails, the count comes from
    // hardware_concurrency, which may be 0 when unknown, so both paths are held to at least 1.
    if (sched_getaffinity (0, sizeof allowed, &allowed) == 0)
        return std::max (1, CPU_COUNT (&allowed));
    return (int) std::max (1u, std::thread::hardware_concurrency());
}
} // namespace

int main (int argc, char* argv[])
{
    using namespace deess::render;
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto parsed = parseOptions (args);
    if (parsed.error.isNotEmpty())
    {
        say ("error", parsed.error);
        return badRequest;
    }
    const auto& options = parsed.options;
    if (options.help)
    {
        std::cout << usage();
        return exitCode::done;
    }
    if (options.version)
    {
        // The identity macro must be a string literal, since it is joined to its neighbours at
        // compile time.
        std::cout << "deess-render " DEESS_RENDER_IDENTITY "\n";
        return exitCode::done;
    }

    std::vector<Job> jobs;
    juce::String error;
    if (! planJobs (options, jobs, error))
    {
        say ("error", error);
        return badRequest;
    }

    removePendingFilesOnInterrupt();
    // A reader that goes away shows as a failed write, reported like any other.
    std::signal (SIGPIPE, SIG_IGN);
    std::atomic<juce::int64> done { 0 };
    Progress progress (! options.quiet && standardErrorIsTerminal(), totalSamples (jobs, options));
    const int cores = usableCores();
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    const auto outcomes = runJobs (jobs, options, cores, done, [&] { progress.update (done.load()); });
    const double wall = (juce::Time::getMillisecondCounterHiRes() - begin) / 1000.0;
    // The bar's line is cleared before anything below prints, or the messages would run into it.
    progress.finish();

    // Standard output may be the audio itself: the summary then goes beside the progress.
    const bool audioOnStdout = std::any_of (jobs.begin(), jobs.end(), [] (const Job& j) { return j.toStdout; });
    std::ostream& summary = audioOnStdout ? std::cerr : std::cout;
    int failures = 0, damaged = 0;
    double audioSeconds = 0.0;
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        const auto& outcome = outcomes[i];
        if (! outcome.ok)
        {
            // A failed job adds nothing to the seconds or the damaged count, while a damaged one
            // counts as rendered: five jobs with one failed and two damaged give "4 files (2 of
            // them damaged)".
            ++failures;
            say ("error", outcome.error);
            continue;
        }
        for (const auto& warning : outcome.warnings)
            say ("warning", warning);
        if (outcome.shortfall.isNotEmpty())
        {
            ++damaged;
            say ("damaged input", outcome.shortfall);
        }
        audioSeconds += outcome.stats.seconds;
        if (! options.quiet)
            summary << summaryLine (jobs[i].outputName(), outcome.stats, outcome.realtimeFactor) << "\n";
    }
    if (! options.quiet && jobs.size() > 1 && wall > 0.0)
        summary << juce::String ((int) (jobs.size() - (size_t) failures)) << " files"
                << (damaged > 0 ? " (" + juce::String (damaged) + " of them damaged)" : juce::String()) << ", "
                << juce::String (audioSeconds, 2) << " s of audio in " << juce::String (wall, 2) << " s on " << cores
                << " cores: " << juce::String (audioSeconds / wall, 1) << "x realtime\n";
    summary << std::flush;
    // A failure outranks damage: one failed and one damaged input exit with 2, not 3.
    if (failures > 0)
        return badRequest;
    return damaged > 0 ? exitCode::inputShort : exitCode::done;
}
