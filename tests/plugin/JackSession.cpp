/*
 * Gives tests a JACK graph of their own, plays a signal through a program connected to it and
 * measures how far the recording is from the engine's rendering. A server first gets a name of its
 * own, then starts its process, and counts as running only once a probe client could open on it.
 * The play and record clients open on that server, and their ports must be connected before a take
 * is played. The test thread and the two process callbacks then share the buffers, steered by a
 * start frame, an armed flag and a count of recorded frames.
 */
#include "JackSession.h"

#include "Artefacts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

namespace qw::test
{
namespace
{
// JackNoStartServer makes this fail when no server of the name runs, instead of launching one, so
// a null result also tells that nothing answers to the name. The server name is the extra argument
// that JackServerName announces.
jack_client_t* openClient (const juce::String& clientName, const juce::String& serverName)
{
    jack_status_t status {};
    return jack_client_open (clientName.toRawUTF8(), (jack_options_t) (JackNoStartServer | JackServerName), &status,
                             serverName.toRawUTF8());
}
} // namespace

// Sweeps the pool from index 0 until a name can be taken, pausing 200 ms between sweeps. After 60
// seconds it gives up and leaves the name empty, which whoever holds the lease has to check.
JackNameLease::JackNameLease()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    for (;;)
    {
        for (int index = 0; index < poolSize; ++index)
            if (take (index))
                return;
        if (std::chrono::steady_clock::now() >= end)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }
}

// A name is free only if its lock file can be locked and no server answers to it. On success the
// descriptor stays open, as it carries the lock for the life of the lease.
bool JackNameLease::take (int index)
{
    const auto candidate = "qw-test-" + juce::String (index);
    // In /tmp whatever TMPDIR says, as JACK's registry is one for the whole machine; read-only, so
    // that another user's lock file serves as well; not handed down to the programs started.
    const auto lockFile = juce::File ("/tmp").getChildFile ("qw-jack-" + candidate + ".lock");
    // A flock belongs to the open file description: a child that inherited the descriptor would
    // keep the name locked after the lease had closed its own.
    const auto fd = open (lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Without blocking, so that a name in use sends the sweep on to the next index. Each open
    // makes its own description, so two leases within one process exclude each other too.
    if (flock (fd, LOCK_EX | LOCK_NB) == 0)
    {
        // The system drops the lock of a test program that dies, but the server it started may
        // live on under the name. The probe finds such a server and the name is passed over.
        if (auto* running = openClient ("qw-probe", candidate))
        {
            jack_client_close (running);
        }
        else
        {
            name = candidate;
            lock = fd;
            return true;
        }
    }
    ::close (fd);
    return false;
}

JackNameLease::~JackNameLease()
{
    // Closing frees the lock. The file itself stays: were it deleted, one process could lock the
    // old file and another a new one of the same path, both believing they hold the name.
    if (lock >= 0)
        ::close (lock);
}

// Members are initialised in their order of declaration, so the lease has to be declared before
// the name that is read from it.
JackServer::JackServer (const juce::File& scratch, Mode mode)
    : lease (std::make_unique<JackNameLease>())
    , serverName (lease->get())
    , logFile (scratch.getChildFile ("jackd.log"))
{
    // No process is started then, and the log carries the reason to a test that prints it.
    if (serverName.isEmpty())
    {
        logFile.replaceWithText ("no name of the tests' JACK servers came free\n");
        return;
    }

    // No real-time scheduling: a test machine does not grant it reliably.
    juce::StringArray arguments { "--no-realtime", "-t", "5000", "-n", serverName };
    if (mode == Mode::synchronous)
        arguments.add ("--sync");
    arguments.addArray ({ "-d", "dummy", "-r", juce::String (sampleRate), "-p", juce::String (period) });
    server = std::make_unique<ProgramRun> (juce::File (QW_JACKD), scratch, logFile, arguments);
    // Programs started with these variables reach this server without being told its name.
    variables.set ("JACK_DEFAULT_SERVER", serverName);
    waitUntilAnswering();
}

// Takes no lease: the name is made of random digits instead of coming from the pool. If the
// runtime folder cannot be made, no daemon is started.
JackServer::JackServer (const juce::File& scratch, PipeWire)
    : serverName ("qw" + juce::Uuid().toString().substring (0, 12))
    , logFile (scratch.getChildFile ("pipewire.log"))
{
    const auto runtime = scratch.getChildFile ("pipewire-runtime");
    if (! runtime.createDirectory())
        return;
    // A runtime directory is expected to be open to its owner alone.
    std::filesystem::permissions (runtime.getFullPathName().toStdString(), std::filesystem::perms::owner_all);

    // PipeWire's JACK names the daemon to reach by PIPEWIRE_REMOTE, not by the JACK server name.
    variables.set ("XDG_RUNTIME_DIR", runtime.getFullPathName());
    variables.set ("PIPEWIRE_RUNTIME_DIR", runtime.getFullPathName());
    variables.set ("PIPEWIRE_CORE", serverName);
    variables.set ("PIPEWIRE_REMOTE", serverName);
    // Written as samples over rate, for example 256/48000, so that the graph runs in the period
    // the comparison counts its lag in.
    variables.set ("PIPEWIRE_QUANTUM", juce::String (period) + "/" + juce::String (sampleRate));
    variables.set ("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // The test's own clients too, which the library finds in this process's environment.
    for (const auto& key : variables.getAllKeys())
        setenv (key.toRawUTF8(), variables[key].toRawUTF8(), 1);

    server = std::make_unique<ProgramRun> (juce::File (QW_PIPEWIRE), scratch, logFile, juce::StringArray {}, variables);
    waitUntilAnswering();
}

// A started process does not accept clients at once, so it is probed until one can open, for at
// most 10 seconds. Waiting for its exit serves as the 50 ms pause and ends the loop early if it
// dies.
void JackServer::waitUntilAnswering()
{
    if (server == nullptr || ! server->started())
        return;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! running && std::chrono::steady_clock::now() < end
           && ! server->waitForExit (std::chrono::milliseconds (50)))
        if (auto* probe = openClient ("qw-probe", serverName))
        {
            jack_client_close (probe);
            running = true;
        }
}

// SIGKILL leaves the server no chance to tidy up. True means that the signal was sent and the
// process was seen to end within 10 seconds.
bool JackServer::killHard()
{
    running = false;
    return server != nullptr && server->started() && kill (server->processId(), SIGKILL) == 0
        && server->waitForExit (std::chrono::seconds (10)).has_value();
}

JackServer::~JackServer()
{
    if (server == nullptr)
        return;

    // jackd removes its shared memory when asked to end; what a hard stop leaves is removed here,
    // while the name is still held. Its entry in JACK's registry is the next server's of the name
    // to free.
    server->terminate (std::chrono::seconds (15));
    server.reset();
    // Its socket is no regular file, so the folder is read directly.
    std::error_code error;
    // The error code keeps a missing folder, or an entry that is already gone, from throwing out
    // of the destructor. The lease is a member, so it is released only after this body.
    for (const auto& entry : std::filesystem::directory_iterator ("/dev/shm", error))
        if (entry.path().filename().string().find (serverName.toStdString()) != std::string::npos)
            std::filesystem::remove (entry.path(), error);
}

juce::String JackServer::log() const
{
    return logFile.loadFileAsString();
}

juce::StringPairArray JackServer::environment() const
{
    return variables;
}

// Player and recorder are separate clients, so that each can be named as a device of its own in a
// program's audio settings. If either fails to open, no ports are registered and nothing is
// activated.
JackPlayAndRecord::JackPlayAndRecord (const JackServer& server)
{
    player = openClient (playerName, server.name());
    recorder = openClient (recorderName, server.name());
    if (! isOpen())
        return;

    for (int c = 0; c < 2; ++c)
    {
        outs[c] = jack_port_register (player, ("out_" + juce::String (c + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsOutput, 0);
        ins[c] = jack_port_register (recorder, ("in_" + juce::String (c + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsInput, 0);
    }
    // Callbacks have to be set before activation, and the ports registered before that, as the
    // callbacks fetch the port buffers without checking them.
    jack_set_process_callback (player, play, this);
    jack_set_process_callback (recorder, record, this);
    jack_set_xrun_callback (
        player,
        [] (void* self)
        {
            ++static_cast<JackPlayAndRecord*> (self)->xruns;
            return 0;
        },
        this);
    jack_activate (player);
    jack_activate (recorder);
}

JackPlayAndRecord::~JackPlayAndRecord()
{
    for (auto* client : { player, recorder })
        if (client != nullptr)
        {
            // Deactivating first stops the callbacks, which work on this object through the
            // pointer given to them.
            jack_deactivate (client);
            jack_client_close (client);
        }
}

// Looks the ports up at least once, even with no time left, and asks for all of them afresh each
// time, as a program may register them one after another.
bool JackPlayAndRecord::waitForPorts (const juce::StringArray& names, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        bool all = true;
        for (const auto& n : names)
            all = all && jack_port_by_name (player, n.toRawUTF8()) != nullptr;
        if (all)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

// Both lists need two names, left then right by index. Each connection is tried even after a
// failure, so the text names all that failed; an empty text means success.
juce::String JackPlayAndRecord::connect (const juce::StringArray& playInto, const juce::StringArray& recordFrom)
{
    juce::String failed;
    for (int c = 0; c < 2; ++c)
    {
        if (jack_connect (player, jack_port_name (outs[c]), playInto[c].toRawUTF8()) != 0)
            failed << "cannot connect to " << playInto[c] << "\n";
        if (jack_connect (recorder, recordFrom[c].toRawUTF8(), jack_port_name (ins[c])) != 0)
            failed << "cannot connect from " << recordFrom[c] << "\n";
    }

    // Four means one peer for each of the four ports, so an additional connection fails here as
    // well.
    if (failed.isEmpty() && waitForConnections (std::chrono::seconds (5)).size() != 4)
        failed << "the connections did not come up\n";
    return failed;
}

// Returns the peers in the order of the two outputs, then the two inputs, or nothing if some port
// is still unconnected at the limit. Success also waits 20 periods: 200 ms for a period of 480 at
// 48000 Hz.
juce::StringArray JackPlayAndRecord::waitForConnections (std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto connected = [this]
    {
        return jack_port_connected (outs[0]) > 0 && jack_port_connected (outs[1]) > 0
            && jack_port_connected (ins[0]) > 0 && jack_port_connected (ins[1]) > 0;
    };
    while (! connected())
    {
        if (std::chrono::steady_clock::now() >= end)
            return {};
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    // The server takes new connections into the graph some periods later.
    std::this_thread::sleep_for (std::chrono::milliseconds (20 * JackServer::period * 1000 / JackServer::sampleRate));

    juce::StringArray ports;
    for (auto* port : { outs[0], outs[1], ins[0], ins[1] })
        if (const auto** names = jack_port_get_connections (port))
        {
            for (auto** n = names; *n != nullptr; ++n)
                ports.add (*n);
            jack_free (names);
        }
    return ports;
}

// Returns the signal's length plus the extra samples, which leave room for the delay through the
// program. A take that does not fill up within the limit gives an empty buffer and is not
// repeated.
juce::AudioBuffer<float> JackPlayAndRecord::playAndRecord (const juce::AudioBuffer<float>& signal, int extra,
                                                           std::chrono::milliseconds limit)
{
    // A period the server could not finish in time (a busy machine, no real-time scheduling)
    // may lose audio on the way: that take is played again, after the program has settled on
    // silence once more.
    for (int take = 0; take < 5; ++take)
    {
        if (take > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (500));

        playing.makeCopyOf (signal);
        recorded.setSize (2, signal.getNumSamples() + extra);
        recorded.clear();
        recordedUpTo = 0;
        startFrame = -1;
        xruns = 0;
        // Armed comes last: only then does the player pick a start frame and the recorder write,
        // so buffers and counters must be ready by now.
        armed = true;

        const auto end = std::chrono::steady_clock::now() + limit;
        while (recordedUpTo.load() < recorded.getNumSamples() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        armed = false;

        if (recordedUpTo.load() < recorded.getNumSamples())
            return {};
        if (xruns.load() == 0)
            break;
    }
    // The last take stands even with a lost period: the comparison then shows what was lost.
    return recorded;
}

// The first cycle after arming becomes frame 0 of the take. With a start at 1000 and a period of
// 256, the next cycle begins at 1256 and plays from sample 256. Outside the signal it puts out
// silence.
int JackPlayAndRecord::play (jack_nframes_t frames, void* context)
{
    auto& self = *static_cast<JackPlayAndRecord*> (context);
    const auto now = (std::int64_t) jack_last_frame_time (self.player);
    if (self.armed.load() && self.startFrame.load() < 0)
        self.startFrame = now;

    const auto start = self.startFrame.load();
    for (int c = 0; c < 2; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.outs[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const auto at = now - start + (std::int64_t) i;
            out[i] = start >= 0 && at < self.playing.getNumSamples() ? self.playing.getSample (c, (int) at) : 0.0f;
        }
    }
    return 0;
}

// Places samples by their distance from the player's start on the server's frame clock, not by
// counting calls, so a missed cycle leaves a gap of zeros and does not shift what follows.
int JackPlayAndRecord::record (jack_nframes_t frames, void* context)
{
    auto& self = *static_cast<JackPlayAndRecord*> (context);
    const auto start = self.startFrame.load();
    if (! self.armed.load() || start < 0)
        return 0;

    const auto offset = (std::int64_t) jack_last_frame_time (self.recorder) - start;
    if (offset < 0)
        return 0;
    for (int c = 0; c < 2; ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (self.ins[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            if (offset + (std::int64_t) i < self.recorded.getNumSamples())
                self.recorded.setSample (c, (int) (offset + (std::int64_t) i), in[i]);
    }
    // Set after the samples are stored, as the waiting thread takes it for the end of the take. It
    // may pass the buffer's length: for 1000 samples in periods of 256 it ends at 1024, the
    // surplus having been dropped.
    self.recordedUpTo = offset + (std::int64_t) frames;
    return 0;
}

// Tries delays of whole periods, for a period of 256 the shifts 0, 256, 512 and so on, and keeps
// the one with the smallest peak difference. If none fits, the result is infinity and the lag -1.
float largestDifferenceAtPeriodLag (const juce::AudioBuffer<float>& recorded, const juce::AudioBuffer<float>& reference,
                                    int period, int periods, int& lag)
{
    auto best = std::numeric_limits<float>::infinity();
    lag = -1;
    for (int k = 0; k <= periods; ++k)
    {
        const auto shift = k * period;
        // Shifts only grow, so once the reference runs past the recording no later one can fit.
        if (recorded.getNumChannels() != reference.getNumChannels()
            || shift + reference.getNumSamples() > recorded.getNumSamples())
            break;

        float largest = 0.0f;
        for (int c = 0; c < reference.getNumChannels(); ++c)
            for (int i = 0; i < reference.getNumSamples(); ++i)
                largest =
                    juce::jmax (largest, std::abs (recorded.getSample (c, shift + i) - reference.getSample (c, i)));
        // Strictly smaller, so that of equal shifts the shortest is reported.
        if (largest < best)
        {
            best = largest;
            lag = shift;
        }
    }
    return best;
}
PlayedAgainstEngine playAgainstEngine (JackPlayAndRecord& client, const JackServer& server,
                                       const juce::AudioBuffer<float>& signal, const juce::StringArray& settings)
{
    // Serves both as the extra recording time and as the longest lag tried, so a reference as long
    // as the signal still fits at the last shift.
    constexpr int periods = 8;
    PlayedAgainstEngine result;
    const auto recorded = client.playAndRecord (signal, periods * JackServer::period, std::chrono::seconds (30));
    if (recorded.getNumSamples() == 0)
    {
        result.failure = "nothing came back: " + server.log();
        return result;
    }

    const auto reference =
        renderedByEngine (signal, JackServer::sampleRate, JackServer::period, settings, result.failure);
    if (reference.getNumSamples() == 0)
    {
        result.failure = "the engine rendered nothing: " + result.failure;
        return result;
    }

    // The rendering was given this field for its text; callers take anything in it for a failure.
    result.failure = {};
    result.changed = largestDifference (signal, reference);
    result.difference = largestDifferenceAtPeriodLag (recorded, reference, JackServer::period, periods, result.lag);
    return result;
}

// Has to run before the program starts, with the same home folder. Returns false if the folder or
// the file cannot be written.
bool writeStandaloneJackSettings (const juce::File& home, const juce::String& stateXml)
{
    juce::XmlElement properties ("PROPERTIES");
    const auto add = [&] (const juce::String& name) -> juce::XmlElement&
    {
        auto* entry = properties.createNewChildElement ("VALUE");
        entry->setAttribute ("name", name);
        return *entry;
    };
    add ("shouldMuteInput").setAttribute ("val", "0");
    add ("filterState").setAttribute ("val", savedStateText (stateXml));
    auto* device = add ("audioSetup").createNewChildElement ("DEVICESETUP");
    device->setAttribute ("deviceType", "JACK");
    // The player is the program's input and the recorder its output: the names are seen from the
    // program's side.
    device->setAttribute ("audioInputDeviceName", JackPlayAndRecord::playerName);
    device->setAttribute ("audioOutputDeviceName", JackPlayAndRecord::recorderName);
    const auto settings = home.getChildFile (".config").getChildFile ("Verdigo Deess Lite.settings");
    return settings.getParentDirectory().createDirectory() && properties.writeTo (settings);
}
} // namespace qw::test
