#pragma once

#include <support/RealTimeProbe.h>

#include <QwShell/Setting.h>
#include <support/Signals.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <random>

namespace qw::test
{
/*  What the audio thread drives: the Lite product through the shell the way a host does, or the
    full de-esser on its own. Every call but process stands for the message thread's side. */
class AudioSubject
{
public:
    virtual ~AudioSubject() = default;

    virtual const Settings& rows() const = 0;
    virtual void prepare (double sampleRate, int maxBlock) = 0;
    virtual void set (int row, float value) = 0;
    virtual void process (juce::AudioBuffer<float>& block) = 0;
    // The timer's turn; gives the latency the host is told after it.
    virtual int idle() = 0;

    int rowOf (const juce::String& id) const;
};

enum class Subject
{
    liteShell,
    fullEngine
};

std::unique_ptr<AudioSubject> makeSubject (Subject kind);
const char* nameOf (Subject kind);

inline void PrintTo (Subject kind, std::ostream* out)
{
    *out << nameOf (kind);
}

// A value anywhere in the row's range: any number, any option, either state.
float randomValue (const Setting& row, std::mt19937& rng);

// The look-ahead in whole samples, worked out here rather than asked of the engine.
int lookAheadSamples (double milliseconds, double sampleRate);

// This process's resident memory in bytes, from /proc.
long residentBytes();

/*  Feeds a subject blocks cut from a looped voice, watches each call to process and checks every
    output sample: finite and within ±1e9. */
class BlockRunner
{
public:
    BlockRunner (AudioSubject& subject, double sampleRate, int capacity, std::uint64_t seed);

    void setInputGain (float gain) noexcept { inputGain = gain; }
    void run (int n, bool watched);

    const RealTimeProbe& probe() const noexcept { return watch; }
    long badSamples() const noexcept { return bad; }
    double outputEnergy() const noexcept { return energy; }
    float firstBadSample() const noexcept { return firstBad; }

private:
    AudioSubject& target;
    RealTimeProbe watch;
    juce::AudioBuffer<float> storage;
    Samples source;
    size_t cursor = 0;
    float inputGain = 1.0f;
    long bad = 0;
    float firstBad = 0.0f;
    double energy = 0.0;
};
} // namespace qw::test
