#pragma once

#include "AudioFiles.h"
#include "Options.h"
#include "Summary.h"

#include <atomic>
#include <vector>

namespace deess::render
{
// One input rendered to its output, with what else is written beside it.
struct Job
{
    juce::File input; // none with the built-in voice or standard input
    bool demo = false;
    bool fromStdin = false, toStdout = false; // "-" as the input or the output
    juce::File output, writeInput, plot, reportJson;
    // How the output is written (not to standard output, which is always WAV); bits 0: as the
    // input is stored, where the format can hold it.
    FileFormat format = FileFormat::wav;
    int bits = 0;

    // How the summary names the output.
    juce::String outputName() const { return toStdout ? juce::String ("standard output") : output.getFileName(); }
};

struct JobOutcome
{
    bool ok = false;
    juce::String error;
    juce::String shortfall;     // rendered, but the input held less than its header says
    juce::StringArray warnings; // rendered, with something the user should know
    Stats stats;
    double realtimeFactor = 0.0;
    double seconds = 0.0; // wall time
};

/*  The jobs the options ask for. Fails, saying why, when an output would overwrite an input or
    another output, names a format other than WAV, FLAC or AIFF or a depth its format cannot
    hold, or when a pipe is a terminal. In a batch each output keeps its input's format (by its
    contents) and name, with the format's extension, unless --format names one. Creates --out-dir
    when it is missing. */
bool planJobs (const Options& options, std::vector<Job>& jobs, juce::String& error);

// Input samples the jobs will read, for the progress bar; unreadable inputs, standard input
// and files that give no length count 0.
juce::int64 totalSamples (const std::vector<Job>& jobs, const Options& options);

// Renders one job, reading, processing and writing at once on three threads with overlap, in
// turn on this one without; every file it writes appears whole or not at all.
JobOutcome runJob (const Job& job, const Options& options, std::atomic<juce::int64>& progress, bool overlap);

// Renders the jobs side by side on up to workers threads (the number of cores), each job with
// overlap while its three threads leave no more threads than cores; tick is called on this
// thread about ten times a second until all are done.
std::vector<JobOutcome> runJobs (const std::vector<Job>& jobs, const Options& options, int workers,
                                 std::atomic<juce::int64>& progress, const std::function<void()>& tick);
} // namespace deess::render
