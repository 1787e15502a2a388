/*
 * Writes, reads and compares whole audio files for tests through JUCE's format classes. Writing
 * chooses the format by name and reports its failures to the running test; reading lets the
 * registered formats recognise the file and reports failure only through an empty result. The
 * comparison reduces two buffers to one number that a test can hold against a tolerance.
 */
#include "AudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

namespace qw::test
{
bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits,
                 const juce::String& format)
{
    std::unique_ptr<juce::AudioFormat> kind;
    // Names other than these two, misspelt ones included, give a WAV file.
    if (format == "aiff")
        kind = std::make_unique<juce::AiffAudioFormat>();
    else if (format == "flac")
        kind = std::make_unique<juce::FlacAudioFormat>();
    else
        kind = std::make_unique<juce::WavAudioFormat>();

    // JUCE's file stream continues at the end of an existing file, so an old one has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
    {
        ADD_FAILURE() << "cannot write " << file.getFullPathName();
        return false;
    }
    // The writer takes over the stream only if it is created. Until the null check has passed the
    // unique_ptr must keep it; after that, keeping it would delete it twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        kind->createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
    {
        ADD_FAILURE() << "no " << format << " writer for " << bits << " bits";
        return false;
    }
    std::ignore = stream.release(); // the writer owns it now
    if (! writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()))
    {
        ADD_FAILURE() << "writing " << file.getFullPathName() << " failed";
        return false;
    }
    return true;
}

Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
        return audio;
    // The buffer must have its full size before the read, which fills it in place; the length has
    // to fit an int.
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.rate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Also guards the loops, which index both buffers by the shape of the first. Two empty buffers
    // of the same shape differ by 0.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace qw::test
