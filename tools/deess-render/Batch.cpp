/*
 * Turns the parsed options into jobs and runs them on a pool of threads. planJobs comes first,
 * because it settles paths, formats and depths and refuses clashing outputs before anything is
 * rendered. totalSamples then gives the progress bar its full scale. runJobs starts the workers,
 * which share one atomic job counter and one atomic progress count, and each worker takes its job
 * through runJob: open the source, open every destination, render, commit. A job that fails is
 * reported in its own outcome and does not stop the others.
 */
#include "Batch.h"

#include "DemoVoice.h"
#include "Plot.h"
#include "ReportJson.h"
#include "SettingValues.h"
#include "WavStream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace deess::render
{
namespace
{
// An empty argument gives the null File, which the rest of this code tests for as "not asked for".
// An absolute path comes through getChildFile unchanged; a relative one is taken from the working
// directory.
juce::File fromArgument (const juce::String& path)
{
    return path.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The files a job will create, for clash to compare. With standard output the job's output is the
// null File and must not be listed, or it would be compared as if it were a real path.
std::vector<juce::File> written (const Job& job)
{
    std::vector<juce::File> files;
    if (! job.toStdout)
        files.push_back (job.output);
    for (const auto& f : { job.writeInput, job.plot, job.reportJson })
        if (f != juce::File())
            files.push_back (f);
    return files;
}

// The inputs of all jobs are gathered before any output is checked, so an output of the first job
// that would overwrite the input of the third is found too. Comparing by fileIdentity also sees
// through links. In a batch, x/a.wav and y/a.wav both become a.wav in the output folder, and the
// second emplace into outputs then fails.
bool clash (const std::vector<Job>& jobs, juce::String& error)
{
    std::map<std::string, juce::File> inputs, outputs;
    for (const auto& job : jobs)
        if (! job.demo && ! job.fromStdin)
            inputs.emplace (fileIdentity (job.input), job.input);

    for (const auto& job : jobs)
    {
        for (const auto& file : written (job))
        {
            const auto identity = fileIdentity (file);
            if (const auto input = inputs.find (identity); input != inputs.end())
            {
                error = file.getFullPathName() + " would overwrite the input " + input->second.getFullPathName();
                return true;
            }
            if (! outputs.emplace (identity, file).second)
            {
                error = file.getFullPathName() + " would be written twice";
                return true;
            }
        }
    }
    return false;
}

std::unique_ptr<Source> openSource (const Job& job, const Options& options, juce::String& error)
{
    if (job.demo)
        return std::make_unique<BufferSource> (makeDemoVoice (options.rate), options.rate);
    if (job.fromStdin)
        return StreamSource::open (STDIN_FILENO, "standard input", error);
    return FileSource::open (job.input, error);
}

// The sample depth a file is written at: --bits; else the batch's choice for it (jobBits); else
// float for WAV and 24 bits for the others.
int bitsFor (FileFormat format, int jobBits, const Options& options)
{
    // 0 stands for "no --bits given".
    if (options.bits != 0)
        return options.bits;
    // Only the batch branch of planJobs sets a job's depth; a single render leaves it at 0 and
    // falls through to the default below.
    if (jobBits != 0)
        return jobBits;
    return format == FileFormat::wav ? 32 : 24;
}

// An input's depth as near as the output's format holds it: floats and integers deeper than 24
// bits become 32-bit float in WAV and 24 bits elsewhere, 8 bits become 16.
int keptBits (const SampleFormat& stored, FileFormat format)
{
    // A 32-bit integer file thus becomes 32-bit float in WAV, but 24 bits in FLAC.
    if (stored.isFloat || stored.bits > 24)
        return format == FileFormat::wav ? 32 : 24;
    // 12 bits are kept in 16, and 20 bits in 24.
    return stored.bits <= 16 ? 16 : 24;
}

// Any name but "flac" and "aiff" gives WAV, the empty one included.
FileFormat formatNamed (const juce::String& name)
{
    return name == "flac" ? FileFormat::flac : (name == "aiff" ? FileFormat::aiff : FileFormat::wav);
}

// The output's name in a batch: the input's, with its extension where that says the output's
// format, or the format's own.
juce::String batchName (const juce::File& input, FileFormat format)
{
    // formatOf answers WAV for every extension it does not know, so WAV needs the second test: WAV
    // data in take.bin must become take.wav, not keep its name. FLAC data in voice.wav fails the
    // first test and becomes voice.flac.
    if (formatOf (input) == format && input.getFileExtension().isNotEmpty()
        && (format != FileFormat::wav || input.hasFileExtension ("wav;wave")))
        return input.getFileName();
    return input.getFileNameWithoutExtension() + "." + juce::String (formatName (format)).toLowerCase();
}

// The share of the sample rate from which on the detection band's centre lies beyond what the
// samples can carry.
constexpr double bandRoom = 0.45;

bool checkFormat (const juce::File& file, const Options& options, juce::String& error)
{
    const auto ext = file.getFileExtension().toLowerCase();
    const auto name = file.getFullPathName();
    // formatOf would take these extensions for WAV, and the file would then hold WAV data under a
    // name that promises something else.
    if (juce::StringArray { ".ogg", ".oga", ".opus", ".mp3", ".m4a", ".aac", ".wma" }.contains (ext))
    {
        error = "cannot write " + name + ": deess-render writes WAV, FLAC or AIFF; name it .wav, .flac or .aiff";
        return false;
    }
    // Only an explicit --bits 32 can conflict here, as bitsFor otherwise chooses a depth of 24 for
    // FLAC and AIFF in a single render.
    if (formatOf (file) != FileFormat::wav && options.bits == 32)
    {
        error = "cannot write " + name + ": FLAC and AIFF hold 16 or 24 bits; 32-bit float is for WAV";
        return false;
    }
    return true;
}

// The detection band's centre at or above 45 % of the rate (nine tenths of the highest frequency
// the rate can hold) is beyond what the file's samples can carry.
juce::String bandWarning (const juce::String& inputName, double frequency, double rate)
{
    // At a rate of 16000 Hz the limit is 7200 Hz: a band at 6500 Hz passes without a word, one at
    // 7500 Hz gets the warning.
    if (frequency < bandRoom * rate)
        return {};
    return inputName + ": the detection band at " + plainNumber (frequency) + " Hz lies above what its "
        + plainNumber (rate) + " Hz rate can hold (up to " + plainNumber (bandRoom * rate)
        + " Hz, nine tenths of half the rate): the de-esser can hardly act; give a lower --freq";
}

juce::String inputName (const Job& job)
{
    if (job.demo)
        return "the built-in voice";
    return job.fromStdin ? juce::String ("standard input") : job.input.getFullPathName();
}

// ok stays false, and the statistics and times keep their defaults, so only error means anything
// in such an outcome.
JobOutcome failed (const juce::String& error)
{
    JobOutcome outcome;
    outcome.error = error;
    return outcome;
}
} // namespace

// Stops at the first problem, and jobs may then be partly filled, so it is to be used only after
// true is returned. Unless the built-in voice is asked for, options.inputs must hold at least one
// entry, since front() is called on it.
bool planJobs (const Options& options, std::vector<Job>& jobs, juce::String& error)
{
    jobs.clear();
    juce::File batchFolder; // made once everything else is found good
    if (options.demo || options.outDir.isEmpty())
    {
        Job job;
        job.demo = options.demo;
        job.fromStdin = ! options.demo && options.inputs.front() == "-";
        job.toStdout = options.output == "-";
        if (! options.demo && ! job.fromStdin)
            job.input = fromArgument (options.inputs.front());
        if (! job.toStdout)
        {
            job.output = fromArgument (options.output);
            job.format = formatOf (job.output);
        }
        jobs.push_back (job);
    }
    else
    {
        const auto folder = fromArgument (options.outDir);
        // With --format given, one check covers the whole batch before any input is opened.
        if (options.format.isNotEmpty() && options.bits != 0 && ! canHold (formatNamed (options.format), options.bits))
        {
            error = juce::String ("--format ") + options.format + " holds 16 or 24 bits; 32-bit float is for WAV";
            return false;
        }
        for (const auto& input : options.inputs)
        {
            Job job;
            job.input = fromArgument (input);
            // An input that cannot be read fails when its turn comes; until then its name says.
            juce::String ignored;
            // Opened only to learn how the samples are stored, and closed again at the end of each
            // turn of the loop; runJob opens the input anew.
            const auto source = FileSource::open (job.input, ignored);
            // An unreadable input counts as 24-bit integer, a depth that each of the three formats
            // holds, so the plan can still be completed.
            const auto stored =
                source != nullptr ? source->storedAs() : SampleFormat { formatOf (job.input), 24, false };
            job.format = options.format.isNotEmpty() ? formatNamed (options.format) : stored.container;
            job.bits = keptBits (stored, job.format);
            // Without --format each output follows its own input, so --bits 32 may suit one input
            // and not the next: a WAV passes, a FLAC is refused.
            if (options.bits != 0 && ! canHold (job.format, options.bits))
            {
                error = "cannot write " + job.input.getFileName() + " in its own format, " + formatName (job.format)
                    + ", at " + juce::String (options.bits)
                    + " bits: FLAC and AIFF hold 16 or 24 bits; give --format wav";
                return false;
            }
            job.output = folder.getChildFile (batchName (job.input, job.format));
            jobs.push_back (job);
        }
        batchFolder = folder;
    }

    // The input copy, the plot and the report belong to the first job alone; options left empty
    // leave null files.
    auto& first = jobs.front();
    first.writeInput = fromArgument (options.writeInput);
    first.plot = fromArgument (options.plot);
    first.reportJson = fromArgument (options.reportJson);

    for (const auto& job : jobs)
    {
        for (const auto& file : { job.output, job.writeInput })
            if (file != juce::File() && ! checkFormat (file, options, error))
                return false;
    }
    if (first.fromStdin && first.plot != juce::File())
    {
        error = "--plot needs the input's length before the render, which standard input does not give";
        return false;
    }
    if (first.fromStdin && isatty (STDIN_FILENO) == 1)
    {
        error = "standard input is a terminal: pipe a WAV stream into deess-render, or name a file";
        return false;
    }
    if (first.toStdout && isatty (STDOUT_FILENO) == 1)
    {
        error = "standard output is a terminal: pipe deess-render into a program, or name a file";
        return false;
    }
    // Needs the finished list, with the first job's extra files filled in, since those can clash
    // as well.
    if (clash (jobs, error))
        return false;
    // Last of all, so that a plan refused for another reason leaves no new folder behind.
    if (batchFolder != juce::File()
        && (batchFolder.existsAsFile() || (! batchFolder.isDirectory() && ! batchFolder.createDirectory().wasOk())))
    {
        error = "cannot write to " + batchFolder.getFullPathName() + ": not a folder that can be made";
        return false;
    }
    return true;
}

// A length of -1 is raised to 0, or it would take a sample off the sum: lengths of 48000, -1 and
// 96000 give 144000. An input that cannot be opened is passed over here and reports its error when
// runJob opens it.
juce::int64 totalSamples (const std::vector<Job>& jobs, const Options& options)
{
    juce::int64 total = 0;
    for (const auto& job : jobs)
    {
        juce::String ignored;
        if (job.demo)
            total += (juce::int64) std::lround (demoSeconds * options.rate);
        else if (job.fromStdin)
            continue;
        else if (auto source = FileSource::open (job.input, ignored))
            total += std::max<juce::int64> (0, source->length());
    }
    return total;
}

// Nothing is committed until the render and the picture have both succeeded; each earlier return
// leaves the targets of the pending files as they were.
JobOutcome runJob (const Job& job, const Options& options, std::atomic<juce::int64>& progress, bool overlap)
{
    juce::String error;
    auto source = openSource (job, options, error);
    if (source == nullptr)
        return failed (error);
    const double fs = source->sampleRate();
    const int channels = source->channels();

    // Both kinds of sink exist, but only the one out refers to is opened. The hooks below hold
    // references to these locals, so they have to outlive the call to render.
    FileSink outFile, inputCopy;
    StreamSink outStream;
    Sink& out = job.toStdout ? static_cast<Sink&> (outStream) : outFile;
    ReportJson json;
    PendingFile plotFile;
    const bool wantsCopy = job.writeInput != juce::File(), wantsJson = job.reportJson != juce::File(),
               wantsPlot = job.plot != juce::File();

    // Every destination is opened before the work, so a wrong path costs no time; standard
    // output last, so that nothing goes into the pipe when a file cannot be written.
    const auto copyFormat = formatOf (job.writeInput);
    // The chain runs left to right and stops at the first failure, whose reason is then in error.
    // The input copy passes 0 as the job's depth, so without --bits it is written as 32-bit float
    // or 24 bits, whatever the input's own depth. The stream asks for measuredLength because its
    // header goes out before the samples.
    if ((! job.toStdout
         && ! outFile.open (job.output, job.format, fs, channels, bitsFor (job.format, job.bits, options), error))
        || (wantsCopy
            && ! inputCopy.open (job.writeInput, copyFormat, fs, channels, bitsFor (copyFormat, 0, options), error))
        || (wantsJson && ! json.open (job.reportJson, error)) || (wantsPlot && ! plotFile.open (job.plot, error))
        || (job.toStdout
            && ! outStream.open (STDOUT_FILENO, "standard output", fs, channels, options.bits != 0 ? options.bits : 32,
                                 source->measuredLength(), error)))
        return failed (error);

    RenderSettings settings;
    settings.fullEngine = options.usesFullEngine();
    settings.values = options.engineValues();
    settings.listen = options.listen;
    settings.block = options.block;
    settings.align = options.align;
    settings.reportEvery = options.reportInterval (fs);
    // 0 columns when no plot is wanted; otherwise one for each pixel across the plot's input
    // panel.
    settings.envelopeColumns = wantsPlot ? plotLayout().input.getWidth() : 0;
    settings.overlap = overlap;

    RenderHooks hooks;
    hooks.output = [&out] (const juce::AudioBuffer<float>& audio, int start, int count)
    { return out.write (audio, start, count); };
    // Hooks for outputs nobody asked for stay empty.
    if (wantsCopy)
        hooks.input = [&inputCopy] (const juce::AudioBuffer<float>& audio, int start, int count)
        { return inputCopy.write (audio, start, count); };
    if (wantsJson)
        hooks.report = [&json] (juce::int64 pos, const juce::DynamicObject& record) { json.add (pos, record); };
    hooks.progress = &progress;

    RenderResult result;
    if (! render (*source, settings, hooks, result, error))
    {
        // A pipe knows why it failed (its reader went away), and that is not the input's fault.
        if (juce::String why; job.toStdout && ! outStream.commit (why))
            return failed (why);
        return failed (inputName (job) + ": " + error);
    }

    JobOutcome outcome;
    // Asked only now, because a source can tell what was missing only once reading has ended.
    outcome.shortfall = source->shortfall();
    if (const auto warning = bandWarning (inputName (job), (double) settings.values[0], fs); warning.isNotEmpty())
        outcome.warnings.add (warning);
    outcome.stats = result.tally.stats (result.length, result.sampleRate);
    outcome.seconds = result.seconds;
    // Seconds of audio per second of work: 60 s rendered in 0.5 s gives 120. It stays 0 when no
    // time was measured, which avoids dividing by zero.
    outcome.realtimeFactor = result.seconds > 0.0 ? outcome.stats.seconds / result.seconds : 0.0;

    // Drawn before the first commit, so a picture that cannot be encoded fails the job while every
    // target file is still untouched.
    if (wantsPlot)
    {
        const PlotText text { job.demo ? juce::String ("The built-in voice") : job.input.getFileName(),
                              options.describe() };
        if (! writePng (drawPlot (result, outcome.stats, text), plotFile.stream()))
            return failed ("cannot write " + job.plot.getFullPathName() + ": the picture could not be encoded");
    }

    // The audio goes first, and a failure stops the chain, so later files are then not put in
    // place, while one already renamed over its target stays there.
    if (! out.commit (error) || (wantsCopy && ! inputCopy.commit (error)) || (wantsJson && ! json.commit (error))
        || (wantsPlot && ! plotFile.commit (error)))
        return failed (error);

    outcome.ok = true;
    return outcome;
}

std::vector<JobOutcome> runJobs (const std::vector<Job>& jobs, const Options& options, int workers,
                                 std::atomic<juce::int64>& progress, const std::function<void()>& tick)
{
    // Sized before the threads start and never resized, so each worker can write its own element
    // without the lock.
    std::vector<JobOutcome> outcomes (jobs.size());
    std::atomic<size_t> next { 0 };
    std::mutex lock;
    std::condition_variable finished;
    // At least one worker, even for an empty list, and never more than there are jobs. With 8
    // workers, 2 jobs make 6 threads and overlap, while 3 jobs would make 9 and do not.
    const int count = std::max (1, std::min (workers, (int) jobs.size()));
    int running = count;
    // Each file's own three threads pay only while there are cores to spare for them: files side
    // by side that fill the cores render each on its one thread (less handing over between
    // threads, and no more threads than cores).
    const bool overlap = count * 3 <= std::max (workers, 3);

    const auto work = [&]
    {
        // Each increment hands out an index once, so no job runs twice, and a worker that finishes
        // early takes the next one instead of waiting for a long file.
        for (size_t i = next++; i < jobs.size(); i = next++)
            outcomes[i] = runJob (jobs[i], options, progress, overlap);
        // running is changed under the lock that the wait below uses, so the last worker's signal
        // cannot slip in between the test and the sleep.
        const std::lock_guard<std::mutex> guard (lock);
        --running;
        finished.notify_one();
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back (work);

    // The lock is released while waiting but held while tick runs, so a worker that finishes
    // meanwhile waits for tick to return; tick should be brief and must not wait for a worker.
    std::unique_lock<std::mutex> waiting (lock);
    while (! finished.wait_for (waiting, std::chrono::milliseconds (100), [&running] { return running == 0; }))
        if (tick)
            tick();
    waiting.unlock();
    // running reaches 0 shortly before the threads themselves end, and destroying a std::thread
    // that was not joined would terminate the program.
    for (auto& thread : threads)
        thread.join();
    return outcomes;
}
} // namespace deess::render
