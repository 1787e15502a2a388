/*
 * Gives the tests the paths fixed at build time, renders reference audio with the engine's
 * command-line tool, and packs and unpacks saved plug-in states. A comparison reads the host's
 * output file, renders the same input twice through scratch files, once with the given settings
 * and once with none, and measures the output against both. Failures come back as return values
 * and text, so the calling test decides how to report them.
 */
#include "Artefacts.h"

namespace qw::test
{
juce::File vst3Bundle()
{
    return juce::File (QW_VST3_BUNDLE);
}

juce::File vst3Module()
{
    // The library carries the bundle's name with another ending: Name.vst3 holds
    // Contents/x86_64-linux/Name.so.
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

bool renderWithEngine (const juce::File& input, const juce::File& output, int blockSize, juce::String& log,
                       const juce::StringArray& settings)
{
    // Options go first, then the caller's settings, then the input and output paths as the last
    // two arguments.
    juce::StringArray command { renderTool().getFullPathName(), "--quiet", "--no-align", "--bits", "32", "--block",
                                juce::String (blockSize) };
    command.addArray (settings);
    command.addArray ({ input.getFullPathName(), output.getFullPathName() });
    const auto run = runProgram (command);
    log = run.output;
    return run.finished && run.code == 0 && output.existsAsFile();
}

juce::AudioBuffer<float> renderedByEngine (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                           const juce::StringArray& settings, juce::String& log)
{
    ScratchFolder scratch;
    // If the input cannot be written, the renderer is not started and the log keeps what it held.
    if (! writeAudio (scratch.file ("in.wav"), input, sampleRate)
        || ! renderWithEngine (scratch.file ("in.wav"), scratch.file ("out.wav"), blockSize, log, settings))
        return {};
    // The samples are read into memory before the scratch folder goes out of scope.
    return readAudio (scratch.file ("out.wav")).samples;
}

OutputAgainstEngine compareWithEngine (const juce::File& output, const juce::AudioBuffer<float>& input,
                                       double sampleRate, const juce::StringArray& settings)
{
    // Until both differences are measured, the result keeps the struct's starting values, 1 at the
    // settings and 0 at the defaults, which fail a test wanting the first small and the second
    // large.
    OutputAgainstEngine result;
    const auto read = readAudio (output);
    if (read.rate != sampleRate)
    {
        result.failure = "no output at " + juce::String (sampleRate) + " Hz in " + output.getFullPathName();
        return result;
    }

    juce::String log;
    // Both renders share input, rate and block size, so they differ by the settings alone.
    const auto reference = renderedByEngine (input, sampleRate, 512, settings, log);
    const auto defaults = renderedByEngine (input, sampleRate, 512, {}, log);
    if (reference.getNumSamples() == 0 || defaults.getNumSamples() == 0)
    {
        result.failure = "the engine rendered nothing: " + log;
        return result;
    }

    result.atSettings = largestDifference (read.samples, reference);
    result.atDefaults = largestDifference (read.samples, defaults);
    return result;
}

juce::String savedStateText (const juce::String& xml)
{
    // The length counts the UTF-8 bytes without the closing zero: the text <A/> gives 4 + 4 + 4 +
    // 1 = 13 bytes. The encoding is JUCE's own MemoryBlock form, which puts the size before the
    // data, so the standard Base64 functions do not read it.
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
    // Eight bytes of header and one closing zero make 9, so a block that small has no text. A
    // block of 13 bytes leaves 13 - 9 = 4 for the XML.
    if (! bytes.fromBase64Encoding (text) || bytes.getSize() <= 9)
        return nullptr;
    return juce::parseXML (
        juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()) + 8, (int) bytes.getSize() - 9));
}

} // namespace qw::test
