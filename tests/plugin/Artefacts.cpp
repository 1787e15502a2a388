#include "Artefacts.h"

#include <support/Signals.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <limits>

namespace qw::test
{
juce::File vst3Bundle()
{
    return juce::File (QW_VST3_BUNDLE);
}

juce::File vst3Module()
{
    return vst3Bundle()
        .getChildFile ("Contents/x86_64-linux")
        .getChildFile (vst3Bundle().getFileNameWithoutExtension() + ".so");
}

juce::File lv2Bundle()
{
    return juce::File (QW_LV2_BUNDLE);
}

juce::String lv2Uri()
{
    return QW_LV2_URI;
}

juce::File renderTool()
{
    return juce::File (QW_RENDER);
}

juce::File lv2InfoTool()
{
    return juce::File (QW_LV2INFO);
}

juce::File turtleReader()
{
    return juce::File (QW_SERDI);
}

juce::File ardourVst3Scanner()
{
    return juce::File (QW_ARDOUR_VST3_SCANNER);
}

juce::File ffmpegTool()
{
    return juce::File (QW_FFMPEG);
}

juce::File jalvTool()
{
    return juce::File (QW_JALV);
}

juce::File audacityProgram()
{
    return juce::File (QW_AUDACITY);
}

juce::File standaloneProgram()
{
    return juce::File (QW_STANDALONE);
}

ScratchFolder::ScratchFolder()
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("qw_plugin_" + juce::Uuid().toDashedString()))
{
    folder.createDirectory();
}

ScratchFolder::~ScratchFolder()
{
    folder.deleteRecursively();
}

ToolRun runTool (const juce::StringArray& command, int timeoutMilliseconds)
{
    ToolRun run;
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        run.output = "could not start " + command[0];
        return run;
    }

    // Read as it comes, so a talkative tool never blocks on a full pipe.
    juce::MemoryOutputStream printed;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    char chunk[4096];
    for (;;)
    {
        const auto got = process.readProcessOutput (chunk, (int) sizeof (chunk));
        if (got > 0)
            printed.write (chunk, (size_t) got);
        else if (! process.isRunning())
            break;
        else if (juce::Time::getMillisecondCounter() > end)
        {
            process.kill();
            run.output = printed.toString();
            return run;
        }
        else
            juce::Thread::sleep (5);
    }

    run.finished = true;
    run.exitCode = (int) process.getExitCode();
    run.output = printed.toString();
    return run;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    // The framework writes 32-bit WAV samples as floats.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;

    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    sampleRate = reader->sampleRate;
    return reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
}

juce::AudioBuffer<float> sibilantStereo (double sampleRate, double seconds)
{
    const auto left = sibilantVoice (sampleRate, seconds, 1).samples;
    const auto right = sibilantVoice (sampleRate, seconds, 2).samples;

    juce::AudioBuffer<float> audio (2, (int) juce::jmin (left.size(), right.size()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        audio.setSample (0, i, left[(size_t) i]);
        audio.setSample (1, i, 0.7f * right[(size_t) i]);
    }
    return audio;
}

bool renderWithEngine (const juce::File& input, const juce::File& output, int blockSize, juce::String& log,
                       const juce::StringArray& settings)
{
    juce::StringArray command { renderTool().getFullPathName(), "--quiet", "--no-align", "--bits", "32", "--block",
                                juce::String (blockSize) };
    command.addArray (settings);
    command.addArray ({ input.getFullPathName(), output.getFullPathName() });
    const auto run = runTool (command);
    log = run.output;
    return run.finished && run.exitCode == 0 && output.existsAsFile();
}

juce::AudioBuffer<float> renderedByEngine (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                           const juce::StringArray& settings, juce::String& log)
{
    ScratchFolder scratch;
    juce::AudioBuffer<float> output;
    double outputRate = 0.0;
    if (! writeWav (scratch.file ("in.wav"), input, sampleRate)
        || ! renderWithEngine (scratch.file ("in.wav"), scratch.file ("out.wav"), blockSize, log, settings)
        || ! readWav (scratch.file ("out.wav"), output, outputRate))
        return {};
    return output;
}

juce::String savedStateText (const juce::String& xml)
{
    juce::MemoryOutputStream bytes;
    bytes.writeInt (0x21324356);
    bytes.writeInt ((int) xml.getNumBytesAsUTF8());
    bytes.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    bytes.writeByte (0);
    return bytes.getMemoryBlock().toBase64Encoding();
}

std::unique_ptr<juce::XmlElement> savedStateXml (const juce::String& text)
{
    juce::MemoryBlock bytes;
    if (! bytes.fromBase64Encoding (text) || bytes.getSize() <= 9)
        return nullptr;
    return juce::parseXML (
        juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 8, (int) bytes.getSize() - 9));
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace qw::test
