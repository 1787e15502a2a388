#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace deess::render::test
{
// A fresh folder for one test, removed with everything in it afterwards.
class Scratch
{
public:
    Scratch();
    ~Scratch();

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    const juce::File& dir() const { return folder; }
    // Every name in the folder, hidden ones too, sorted.
    juce::StringArray names() const;

private:
    juce::File folder;
};

struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
};

// Writes audio as "wav", "aiff" or "flac" at bits per sample (32 is float, WAV only).
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits,
                 const juce::String& format = "wav");

// Reads a file back as the program's own reader would; an empty Audio when it cannot.
Audio readAudio (const juce::File& file);

struct Run
{
    int code = -1;
    std::string out, err;

    std::vector<std::string> errLines() const;
};

// Runs the built deess-render with these arguments, its standard input from the file given
// (none: empty).
Run runProgram (const juce::StringArray& args, const juce::File& input = {});

// Runs a command line in the shell, with the built program as $DEESS_RENDER.
Run runShell (const juce::String& command);

// Starts it without waiting, its output thrown away; the process id, or -1.
int startProgram (const juce::StringArray& args);

// A stereo test voice: vowels with sibilant bursts, the right channel a different mix.
juce::AudioBuffer<float> testVoice (double rate, double seconds, int channels);

struct Direct
{
    bool fullEngine = false;
    std::vector<float> values;
    juce::String listen;
    int block = 512;
};

// The engine run in this process as a host would, with no alignment: the reference output.
juce::AudioBuffer<float> runDirect (const juce::AudioBuffer<float>& input, double rate, const Direct& how);

// The Lite's values in the Lite's order, and the full list's values for the Lite, as documented.
std::vector<float> liteDefaults();
std::vector<float> fullForLite();
} // namespace deess::render::test
