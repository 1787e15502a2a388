#pragma once

#include <support/AudioFiles.h>
#include <support/Programs.h>
#include <support/Scratch.h>
#include <support/TestVoice.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <string>
#include <vector>

namespace deess::render::test
{
using Scratch = qw::test::ScratchFolder;
using qw::test::Audio;
using qw::test::readAudio;
using qw::test::writeAudio;
using Run = qw::test::ProgramResult;

// Runs the built deess-render with these arguments, its standard input from the file given
// (none: empty).
Run runProgram (const juce::StringArray& args, const juce::File& input = {});

// Runs a command line in the shell, with the built program as $DEESS_RENDER.
Run runShell (const juce::String& command);

// Clears a FLAC file's sample count (36 bits of its stream information, from the low 4 bits of
// byte 21 on), as a stream written without knowing its length has it.
void forgetFlacLength (juce::MemoryBlock& bytes);

// A file's path quoted for the shell.
juce::String quoted (const juce::File& file);

// Starts it without waiting, its output thrown away; the process id, or -1.
int startProgram (const juce::StringArray& args);

using qw::test::testVoice;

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
