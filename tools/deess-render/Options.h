#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <utility>
#include <vector>

namespace deess::render
{
// What one run of deess-render is asked to do.
struct Options
{
    std::vector<juce::String> inputs; // "-": standard input
    juce::String output;              // one input, or --demo; "-": standard output
    juce::String outDir;              // several inputs, each written there under its own name
    bool demo = false;
    double rate = 48000.0; // of the built-in voice

    // The Lite's four values, in the Lite's order: frequency, threshold, range, bypass.
    std::array<float, 4> lite {};
    // --set: full settings by their place in the full list, in the order given.
    std::vector<std::pair<int, float>> fullSets;
    juce::String listen; // empty: no listen message

    int block = 512;
    bool align = true;
    int bits = 0;        // 0: the output's own (see --help)
    juce::String format; // "wav", "flac" or "aiff" for a batch's outputs; empty: each input's own
    juce::String reportJson;
    int reportEvery = 0; // 0: about a 30th of a second at the input's rate
    juce::String plot;
    juce::String writeInput; // the input as rendered, written as WAV beside the output
    bool quiet = false;
    bool help = false;
    bool version = false;

    // With any --set, the full engine runs directly.
    bool usesFullEngine() const { return ! fullSets.empty(); }

    // The values array handed to the engine: the Lite's, or the full engine's with the Lite's
    // fixed values and the given Lite values filling what --set leaves.
    std::vector<float> engineValues() const;

    // The report cadence in samples at a given rate.
    int reportInterval (double sampleRate) const;

    // A short description of the settings in force, for the picture.
    juce::String describe() const;
};

struct ParsedOptions
{
    Options options;
    juce::String error; // empty when the command line is good
};

// Reads the arguments (without the program name).
ParsedOptions parseOptions (const juce::StringArray& args);

juce::String usage();

// The exit codes, as --help and the manual page give them.
namespace exitCode
{
constexpr int done = 0;
constexpr int failed = 2;     // nothing (or, in a batch, not everything) rendered
constexpr int inputShort = 3; // everything rendered, but an input held less than its header says
} // namespace exitCode
} // namespace deess::render
