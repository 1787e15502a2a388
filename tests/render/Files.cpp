#include "Files.h"

#include <deess-lite/Plugin.h>
#include <deess/Engine.h>
#include <support/Signals.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace deess::render::test
{
Scratch::Scratch()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("deess-render-test-" + juce::Uuid().toString()))
{
    folder.createDirectory();
}

Scratch::~Scratch()
{
    folder.deleteRecursively();
}

juce::StringArray Scratch::names() const
{
    juce::StringArray list;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        list.add (f.getFileName());
    list.sort (false);
    return list;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits,
                 const juce::String& format)
{
    std::unique_ptr<juce::AudioFormat> kind;
    if (format == "aiff")
        kind = std::make_unique<juce::AiffAudioFormat>();
    else if (format == "flac")
        kind = std::make_unique<juce::FlacAudioFormat>();
    else
        kind = std::make_unique<juce::WavAudioFormat>();

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        kind->createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << format << " " << bits;
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
        return audio;
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.rate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

std::vector<std::string> Run::errLines() const
{
    std::vector<std::string> lines;
    std::istringstream in (err);
    for (std::string line; std::getline (in, line);)
        lines.push_back (line);
    return lines;
}

namespace
{
int spawn (std::vector<std::string> words, const juce::StringArray& args, const char* inPath, const char* outPath,
           const char* errPath)
{
    for (const auto& a : args)
        words.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, inPath, O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const bool started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    return started ? (int) pid : -1;
}

Run runCommand (const std::vector<std::string>& words, const juce::StringArray& args, const juce::File& input)
{
    const juce::File outFile = juce::File::createTempFile ("out"), errFile = juce::File::createTempFile ("err");
    Run run;
    const auto inPath = input == juce::File() ? juce::String ("/dev/null") : input.getFullPathName();
    const int pid = spawn (words, args, inPath.toRawUTF8(), outFile.getFullPathName().toRawUTF8(),
                           errFile.getFullPathName().toRawUTF8());
    if (pid > 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        run.code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    // Byte for byte: standard output may be a WAV stream.
    juce::MemoryBlock out, err;
    outFile.loadFileAsData (out);
    errFile.loadFileAsData (err);
    run.out = std::string (static_cast<const char*> (out.getData()), out.getSize());
    run.err = std::string (static_cast<const char*> (err.getData()), err.getSize());
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}
} // namespace

Run runProgram (const juce::StringArray& args, const juce::File& input)
{
    return runCommand ({ DEESS_RENDER_PROGRAM }, args, input);
}

Run runShell (const juce::String& command)
{
    return runCommand ({ "/bin/sh", "-c", "DEESS_RENDER='" DEESS_RENDER_PROGRAM "'; " + command.toStdString() }, {},
                       {});
}

int startProgram (const juce::StringArray& args)
{
    return spawn ({ DEESS_RENDER_PROGRAM }, args, "/dev/null", "/dev/null", "/dev/null");
}

juce::AudioBuffer<float> testVoice (double rate, double seconds, int channels)
{
    const auto one = qw::test::sibilantVoice (rate, seconds, 1).samples;
    const auto two = qw::test::sibilantVoice (rate, seconds, 2).samples;
    juce::AudioBuffer<float> audio (channels, (int) one.size());
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, one[(size_t) i]);
        if (channels > 1)
            audio.setSample (1, i, 0.7f * two[(size_t) i] + 0.2f * one[(size_t) i]);
    }
    return audio;
}

juce::AudioBuffer<float> runDirect (const juce::AudioBuffer<float>& input, double rate, const Direct& how)
{
    std::unique_ptr<qw::Engine> engine;
    if (how.fullEngine)
        engine = std::make_unique<deess::Engine>();
    else
        engine = deess::lite::makeEngine();

    const int channels = input.getNumChannels(), length = input.getNumSamples();
    engine->prepare (rate, how.block, channels);
    engine->refreshLatency (how.values.data());
    if (how.listen.isNotEmpty())
        engine->handleMessage (juce::JSON::parse ("{\"type\":\"set\",\"k\":\"listen\",\"v\":\"" + how.listen + "\"}"));

    const juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> out (channels, length);
    const qw::HostInfo host;
    for (int at = 0; at < length; at += how.block)
    {
        const int n = std::min (how.block, length - at);
        juce::AudioBuffer<float> block (channels, n);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, at, n);
        engine->process (block, how.values.data(), host);
        for (int c = 0; c < channels; ++c)
            out.copyFrom (c, at, block, c, 0, n);
    }
    return out;
}

std::vector<float> liteDefaults()
{
    return { 6500.0f, -14.0f, 8.0f, 0.0f };
}

std::vector<float> fullForLite()
{
    return { 6500.0f, 1.2f, -14.0f, 8.0f, 60.0f, 100.0f, 0.0f, 2.0f, 100.0f, 1.0f, 0.0f, 0.0f };
}
} // namespace deess::render::test
