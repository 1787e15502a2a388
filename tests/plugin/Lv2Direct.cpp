/*
 * Plays the host's part for an LV2 plug-in through its C interface. The constructor opens the
 * library and takes its first descriptor. instantiate builds the features from the offer, makes
 * the instance and connects the ports whose storage the object owns, and process then connects the
 * audio ports and runs block after block. The state calls and the features share one URID table,
 * so an id means the same on both sides. process needs an earlier instantiate that returned true.
 */
#include "Lv2Direct.h"

#include "Artefacts.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace qw::test
{
// Failures leave lv2Descriptor null and their reason in error, so a caller checks descriptor()
// before going on.
Lv2Direct::Lv2Direct()
{
    const auto binaries = lv2Bundle().findChildFiles (juce::File::findFiles, false, "*.so");
    if (binaries.size() != 1)
    {
        error = "expected one library in " + lv2Bundle().getFullPathName();
        return;
    }

    // RTLD_NOW makes an unresolved symbol fail here, with a text from dlerror, instead of at a
    // later call.
    library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        error = dlerror();
        return;
    }

    using Entry = const LV2_Descriptor* (*) (std::uint32_t);
    const auto entry = reinterpret_cast<Entry> (dlsym (library, "lv2_descriptor"));
    lv2Descriptor = entry != nullptr ? entry (0) : nullptr;
    if (lv2Descriptor == nullptr)
        error = "the library gives no descriptor";
}

Lv2Direct::~Lv2Direct()
{
    // The instance goes first, since deactivate and cleanup are code inside the library.
    close();
    if (library != nullptr)
        dlclose (library);
}

void Lv2Direct::close()
{
    if (instance != nullptr)
    {
        lv2Descriptor->deactivate (instance);
        lv2Descriptor->cleanup (instance);
        instance = nullptr;
    }
}

LV2_URID Lv2Direct::map (const char* uri)
{
    // Ids start at 1, as 0 means no URID in LV2. The first URI gets 1 and the next 2; asking for
    // the first again inserts nothing and returns 1.
    return urids.emplace (uri, (LV2_URID) urids.size() + 1).first->second;
}

bool Lv2Direct::instantiate (double sampleRate, const Lv2Offer& offer)
{
    // An earlier instance ends here, so a failed attempt leaves none behind.
    close();
    if (lv2Descriptor == nullptr)
        return false;

    // The map lives as long as the instance; everything else only through instantiate.
    mapFeature = { this, [] (LV2_URID_Map_Handle self, const char* uri) {
                      return static_cast<Lv2Direct*> (self)->map (uri);
                  } };

    // Both widths stay in locals because the option holds only a pointer, read during instantiate.
    // The integer pointed at must match the size declared: 8 picks wide, other sizes narrow.
    const std::int64_t wide = offer.maxBlockLength;
    const auto narrow = (std::int32_t) offer.maxBlockLength;
    std::vector<LV2_Options_Option> options;
    if (offer.maxBlockLength != 0)
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, map (LV2_BUF_SIZE__maxBlockLength), offer.maxBlockLengthSize,
                             map (LV2_ATOM__Int), offer.maxBlockLengthSize == 8 ? (const void*) &wide : &narrow });
    // A zero key and null value end the options array, as the null pointer ends the feature list
    // below.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    const LV2_Feature mapEntry { LV2_URID__map, &mapFeature };
    const LV2_Feature boundedEntry { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsEntry { LV2_OPTIONS__options, options.data() };
    std::vector<const LV2_Feature*> features;
    if (offer.uridMap)
        features.push_back (&mapEntry);
    if (offer.boundedBlockLength)
        features.push_back (&boundedEntry);
    if (offer.options)
        features.push_back (&optionsEntry);
    features.push_back (nullptr);

    // Standard error, as the host's terminal would show it.
    juce::TemporaryFile printed;
    // Flushed before the switch so that text already buffered doesn't land in the capture, and
    // again after instantiate so that the plug-in's own text does.
    std::cerr.flush();
    std::fflush (stderr);
    const auto savedError = dup (STDERR_FILENO);
    auto* capture = std::fopen (printed.getFile().getFullPathName().toRawUTF8(), "w");
    dup2 (fileno (capture), STDERR_FILENO);
    instance = lv2Descriptor->instantiate (lv2Descriptor, sampleRate, lv2Bundle().getFullPathName().toRawUTF8(),
                                           features.data());
    std::cerr.flush();
    std::fflush (stderr);
    dup2 (savedError, STDERR_FILENO);
    ::close (savedError);
    std::fclose (capture);
    // Read before the check for failure, so a refusal's message is kept too.
    messages = printed.getFile().loadFileAsString();

    if (instance == nullptr)
        return false;

    // Sized before connecting, because the plug-in keeps these addresses and a later reallocation
    // would leave them dangling.
    eventsIn.assign (8, 0);
    eventsOut.assign (8192, 0);
    lv2Descriptor->connect_port (instance, lv2port::events, eventsIn.data());
    lv2Descriptor->connect_port (instance, lv2port::notifications, eventsOut.data());
    for (auto port = lv2port::latency; port < lv2port::count; ++port)
        lv2Descriptor->connect_port (instance, port, &controls[port]);

    // Set anew on each instantiate, so a test writes its own control values afterwards.
    controls[lv2port::enabled] = 1.0f;
    controls[lv2port::freq] = 6500.0f;
    controls[lv2port::thr] = -14.0f;
    controls[lv2port::range] = 8.0f;
    lv2Descriptor->activate (instance);
    return true;
}

juce::AudioBuffer<float> Lv2Direct::process (const juce::AudioBuffer<float>& input, int blockSize,
                                             const BlockHook& hook)
{
    // The last block takes what remains: 1000 samples in blocks of 512 give 512 and 488.
    std::vector<int> lengths;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
        lengths.push_back (juce::jmin (blockSize, input.getNumSamples() - start));
    return process (input, lengths, hook);
}

juce::AudioBuffer<float> Lv2Direct::process (const juce::AudioBuffer<float>& input,
                                             const std::vector<int>& blockLengths, const BlockHook& hook)
{
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    output.clear();
    const auto longest = blockLengths.empty() ? 1 : *std::max_element (blockLengths.begin(), blockLengths.end());
    juce::AudioBuffer<float> in (2, longest), out (2, longest);
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        // Connected on each call, since these buffers live only as long as it does.
        lv2Descriptor->connect_port (instance, lv2port::audioIn + c, in.getWritePointer ((int) c));
        lv2Descriptor->connect_port (instance, lv2port::audioOut + c, out.getWritePointer ((int) c));
    }

    const auto sequence = map (LV2_ATOM__Sequence);
    auto n = 0;
    // Captures n by reference, so this one function, built before the loop, runs each block at its
    // current length.
    const std::function<void()> run = [&] { lv2Descriptor->run (instance, (std::uint32_t) n); };
    auto start = 0;
    for (const auto length : blockLengths)
    {
        // Cut at the input's end. A length of zero ends the loop early, and the output after it
        // stays silent.
        n = juce::jmin (length, input.getNumSamples() - start);
        if (n <= 0)
            break;
        for (int c = 0; c < 2; ++c)
            in.copyFrom (c, 0, input, c, start, n);

        // An empty event sequence in; the whole buffer offered for the plug-in's events out.
        auto* head = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn.data());
        head->atom = { (std::uint32_t) sizeof (LV2_Atom_Sequence_Body), sequence };
        head->body = { 0, 0 };
        auto* outHead = reinterpret_cast<LV2_Atom_Sequence*> (eventsOut.data());
        // Written again for each block because the plug-in replaces it with its own sequence. The
        // size leaves out the atom header: 8192 * 8 - 8 = 65528 bytes.
        outHead->atom = { (std::uint32_t) (eventsOut.size() * sizeof (std::uint64_t) - sizeof (LV2_Atom)),
                          map (LV2_ATOM__Chunk) };

        if (hook)
            hook (start, run);
        else
            run();
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, start, out, c, 0, n);
        start += n;
    }
    return output;
}

namespace
{
const LV2_State_Interface* stateInterface (const LV2_Descriptor* descriptor)
{
    return descriptor->extension_data != nullptr
        ? static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface))
        : nullptr;
}

struct StateText
{
    LV2_URID key = 0, type = 0;
    std::string text;
};
} // namespace

juce::String Lv2Direct::saveState()
{
    const auto* state = stateInterface (lv2Descriptor);
    if (state == nullptr || instance == nullptr)
        return {};

    StateText saved;
    // A C callback can't capture, so the result travels through the handle. The text is copied, as
    // value is only good during the call.
    const auto store =
        [] (LV2_State_Handle handle, std::uint32_t, const void* value, size_t size, std::uint32_t type, std::uint32_t)
    {
        auto& into = *static_cast<StateText*> (handle);
        into.type = type;
        // Stops at the terminator or at size, whichever comes first.
        into.text.assign (static_cast<const char*> (value), strnlen (static_cast<const char*> (value), size));
        return (LV2_State_Status) LV2_STATE_SUCCESS;
    };
    state->save (instance, store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
    // If nothing was stored the type is still 0, which no mapped URI has, and the result is empty.
    return saved.type == map (LV2_ATOM__String) ? juce::String (saved.text) : juce::String();
}

bool Lv2Direct::restoreState (const juce::String& text)
{
    const auto* state = stateInterface (lv2Descriptor);
    if (state == nullptr || instance == nullptr)
        return false;

    // Lives until restore returns, which keeps the pointer handed out by retrieve valid.
    StateText given { map ((lv2Uri() + ":StateString").toRawUTF8()), map (LV2_ATOM__String), text.toStdString() };
    const auto retrieve = [] (LV2_State_Handle handle, std::uint32_t key, size_t* size, std::uint32_t* type,
                              std::uint32_t* flags) -> const void*
    {
        auto& from = *static_cast<StateText*> (handle);
        // Null tells the plug-in that the state has no such property.
        if (key != from.key)
            return nullptr;
        *size = from.text.size() + 1;
        *type = from.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return from.text.c_str();
    };
    return state->restore (instance, retrieve, &given, 0, nullptr) == LV2_STATE_SUCCESS;
}
} // namespace qw::test
