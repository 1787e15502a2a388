#pragma once

#include "ProgramRun.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace qw::test
{
/*  A name for a JACK server from the tests' small pool, held for as long as this lives by a lock
    file in /tmp, so that runs at once (ctest's parallel ones, other checkouts') never share one;
    a name on which a server still answers (one a test that died hard left running) is passed
    over. JACK's registry holds eight servers and frees the entry of one that died hard only when
    a server of the same name starts: with the names drawn from a pool, the next test to take the
    name frees it, where fresh names would fill the registry for good. */
class JackNameLease
{
public:
    static constexpr int poolSize = 4;

    // Waits up to a minute for a name to come free; empty when none did.
    JackNameLease();
    ~JackNameLease();
    JackNameLease (const JackNameLease&) = delete;
    JackNameLease& operator= (const JackNameLease&) = delete;

    const juce::String& get() const noexcept { return name; }

private:
    bool take (int index);

    juce::String name;
    int lock = -1;
};

/*  A JACK server of the test's own: jackd with its dummy driver, which needs no sound card and
    paces the graph as one would, under a name no other run uses meanwhile, so tests never meet. */
class JackServer
{
public:
    static constexpr int sampleRate = 48000, period = 512;

    /*  Synchronous, the server waits for every client each period (up to 5 s) rather than going
        on without a late one, so a busy machine slows the graph down instead of losing audio. With
        the standalone program in it, a synchronous graph crawled (two seconds of audio took over a
        minute), so that test keeps the default, asynchronous mode and plays again instead. */
    enum class Mode
    {
        asynchronous,
        synchronous
    };

    JackServer (const juce::File& scratch, Mode mode);

    /*  PipeWire's JACK instead of jackd: a PipeWire of the test's own (its own runtime folder and
        core name, its dummy driver pacing the graph at the period above, neither the machine's
        session bus nor a session manager), which programs reach through pw-jack. The test's own
        clients reach it only when the test program runs with PipeWire's libjack, under pw-jack. */
    struct PipeWire
    {
    };
    JackServer (const juce::File& scratch, PipeWire);

    ~JackServer();
    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

    // Whether it answers clients; what it printed when it does not.
    bool isRunning() const noexcept { return running; }
    juce::String log() const;

    const juce::String& name() const noexcept { return serverName; }

    // Ends the server at once with SIGKILL, as a crash would, leaving behind what it registered,
    // and waits for its exit; whether it exited.
    bool killHard();

    // For the programs a test starts: the variable that sends them to this server.
    juce::StringPairArray environment() const;

private:
    void waitUntilAnswering();

    std::unique_ptr<JackNameLease> lease; // jackd's: PipeWire's JACK keeps no registry of names
    juce::String serverName;
    juce::File logFile;
    juce::StringPairArray variables;
    std::unique_ptr<ProgramRun> server;
    bool running = false;
};

/*  Two clients of the test on a server: one plays a stereo signal into two ports, one records two
    other ports. Recording starts in the period in which playing starts, so a program between them
    that adds no delay of its own records the signal's first sample at position 0. */
class JackPlayAndRecord
{
public:
    explicit JackPlayAndRecord (const JackServer& server);
    ~JackPlayAndRecord();
    JackPlayAndRecord (const JackPlayAndRecord&) = delete;
    JackPlayAndRecord& operator= (const JackPlayAndRecord&) = delete;

    bool isOpen() const noexcept { return player != nullptr && recorder != nullptr; }

    // Waits until all the named ports exist on the server.
    bool waitForPorts (const juce::StringArray& names, std::chrono::milliseconds limit) const;

    // The clients' own names on the server, as a program's audio settings list them.
    static constexpr const char* playerName = "qw-player";
    static constexpr const char* recorderName = "qw-recorder";

    // Connects the player's two outputs to the inputs given, and the outputs given to the recorder.
    juce::String connect (const juce::StringArray& playInto, const juce::StringArray& recordFrom);

    // Waits until another program has connected both players' and both recorders' ports, and
    // returns the ports they are connected to: the player's first, then the recorder's.
    juce::StringArray waitForConnections (std::chrono::milliseconds limit) const;

    // Plays the signal and returns what came back, with the given number of samples more; empty
    // when nothing came back in time.
    juce::AudioBuffer<float> playAndRecord (const juce::AudioBuffer<float>& signal, int extra,
                                            std::chrono::milliseconds limit);

private:
    static int play (jack_nframes_t frames, void* self);
    static int record (jack_nframes_t frames, void* self);

    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* outs[2] {};
    jack_port_t* ins[2] {};

    juce::AudioBuffer<float> playing, recorded;
    std::atomic<bool> armed { false };
    std::atomic<std::int64_t> startFrame { -1 };
    std::atomic<std::int64_t> recordedUpTo { 0 };
    std::atomic<int> xruns { 0 };
};

// The signal's largest difference from the reference at the best lag that is a whole number of
// periods (up to the count given); the lag found is written to `lag`.
float largestDifferenceAtPeriodLag (const juce::AudioBuffer<float>& recorded, const juce::AudioBuffer<float>& reference,
                                    int period, int periods, int& lag);

// What a program between the test's clients played, against the engine at the same settings.
struct PlayedAgainstEngine
{
    juce::String failure;    // what went wrong; empty when there was a recording and a reference
    float difference = 1.0f; // the largest, at the best lag of up to eight periods
    int lag = -1;
    float changed = 0.0f; // how far the engine's output is from the signal: that it did something
};

/*  Plays the signal through whatever is connected between the clients and records it, with eight
    periods more, then compares the recording with the engine's output at the given settings (the
    renderer's options, "--thr", "-24"), in host blocks of one period. */
PlayedAgainstEngine playAgainstEngine (JackPlayAndRecord& client, const JackServer& server,
                                       const juce::AudioBuffer<float>& signal, const juce::StringArray& settings);

/*  The standalone program's settings file in the home folder given, as the program writes it when
    a user picks JACK in its audio settings with the test's player as its input and the recorder as
    its output, the input unmuted (a first start mutes it) and the plug-in state given (its XML). */
bool writeStandaloneJackSettings (const juce::File& home, const juce::String& stateXml);
} // namespace qw::test
