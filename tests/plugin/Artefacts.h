#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace qw::test
{
// The built deliverables and the tools that look at them, as the build names them.
juce::File vst3Bundle();
juce::File vst3Module(); // the library inside the bundle
juce::File lv2Bundle();
juce::String lv2Uri();
juce::File renderTool();
juce::File lv2InfoTool();
juce::File turtleReader();
juce::File ardourVst3Scanner();
juce::File ffmpegTool();
juce::File jalvTool();
juce::File audacityProgram();
juce::File standaloneProgram();

// A folder of the test's own under the system's temporary folder, removed with the object.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
};

struct ToolRun
{
    bool finished = false; // false when it ran past its time and was stopped
    int exitCode = -1;
    juce::String output; // standard output and error together
};

// Runs a program to its end and keeps what it printed.
ToolRun runTool (const juce::StringArray& command, int timeoutMilliseconds = 120000);

// 32-bit float WAV files.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate);

// A stereo voice with sibilant bursts: a different voice on each side, the right one quieter.
juce::AudioBuffer<float> sibilantStereo (double sampleRate, double seconds);

// The product's engine run directly on a file, in host blocks of the given size, with its delay
// kept: what a host hears from the plug-in. Settings are the renderer's options ("--thr", "-24").
bool renderWithEngine (const juce::File& input, const juce::File& output, int blockSize, juce::String& log,
                       const juce::StringArray& settings = {});

// The same for audio in memory: the engine's output, or an empty buffer with the log on failure.
juce::AudioBuffer<float> renderedByEngine (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                           const juce::StringArray& settings, juce::String& log);

// A saved state in the plug-in's byte format (magic, length, XML, zero) as Base64 text: what the
// LV2 state extension and the standalone's "filterState" carry.
juce::String savedStateText (const juce::String& xml);

// The XML inside such a text; nullptr when it holds none.
std::unique_ptr<juce::XmlElement> savedStateXml (const juce::String& text);

// The largest difference between two signals of the same shape; infinity when they differ in shape.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
} // namespace qw::test
