/*
 * Loads LV2 plug-ins through lilv and runs them block by block on buffers owned here. Loading
 * looks the plug-in up by URI, builds the options and features, instantiates it, then points each
 * port at memory inside the Lv2Plugin object. After that no data is passed by argument: callers
 * fill the input buffers, control values are written into the array the ports read, and a run
 * leaves audio and latency in place. Instances keep pointers into the Lv2World, so it must outlive
 * them. The order is load, set as needed, activate, then run.
 */
#include "Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>

#include <algorithm>
#include <cmath>

namespace deess::bench
{
namespace
{
// Bytes in each atom buffer. The same figure is announced as the sequence size option and bounds
// what an output port may write, so all three must agree.
constexpr int32_t atomCapacity = 8192;

// A node freed when it goes out of scope.
struct Node
{
    Node (LilvWorld* world, const char* uri) : node (lilv_new_uri (world, uri)) {}
    ~Node() { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;

    LilvNode* node;
};

LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2World*> (handle)->map (uri);
}

const char* unmapUrid (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<Lv2World*> (handle)->unmap (urid);
}

// The declared default, else the minimum, else zero: a port with no default and a minimum of 20
// starts at 20. The range nodes belong to the caller and stay null where the plug-in declares
// nothing.
float startValue (const LilvPlugin* plugin, const LilvPort* port)
{
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range (plugin, port, &def, &min, &max);
    float value = 0.0f;
    if (def != nullptr)
        value = lilv_node_as_float (def);
    else if (min != nullptr)
        value = lilv_node_as_float (min);
    lilv_node_free (def);
    lilv_node_free (min);
    lilv_node_free (max);
    return value;
}
} // namespace

Lv2World::Lv2World() : world (lilv_world_new())
{
    lilv_world_load_all (world);
    // The handle is this object's own address, which the callbacks cast back, so the world must
    // not move while an instance exists.
    mapFeature = { this, mapUri };
    unmapFeature = { this, unmapUrid };
}

Lv2World::~Lv2World()
{
    lilv_world_free (world);
}

LV2_URID Lv2World::map (const char* uri)
{
    const auto found = ids.find (uri);
    if (found != ids.end())
        return found->second;
    uris.emplace_back (uri);
    // Taken after the append, so the first URI gets 1 and 0 stays free, as LV2 reserves it for "no
    // URID". A URI seen before keeps its first id.
    const auto id = static_cast<LV2_URID> (uris.size());
    ids.emplace (uri, id);
    return id;
}

const char* Lv2World::unmap (LV2_URID urid) const
{
    // Undoes the offset of one: id 1 reads uris[0]. Zero and ids not yet given out yield null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

// The error string must be empty on entry, since any text in it after the feature check counts as
// a refusal.
std::unique_ptr<Lv2Plugin> Lv2Plugin::load (Lv2World& world, const std::string& uri, double fs, int maxBlock,
                                            std::string& error)
{
    const Node uriNode (world.get(), uri.c_str());
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uriNode.node);
    if (plugin == nullptr)
    {
        error = uri + " is not installed";
        return nullptr;
    }

    // On the heap from the start, because options and ports take addresses of its members. An
    // early return destroys it, and the destructor accepts a missing instance.
    std::unique_ptr<Lv2Plugin> result (new Lv2Plugin());
    auto& p = *result;
    p.block = maxBlock;
    p.sequenceType = world.map (LV2_ATOM__Sequence);
    p.chunkType = world.map (LV2_ATOM__Chunk);

    if (auto* label = lilv_plugin_get_name (plugin))
    {
        p.pluginName = lilv_node_as_string (label);
        lilv_node_free (label);
    }

    p.minBlockLength = 1;
    p.maxBlockLength = maxBlock;
    p.sequenceSize = atomCapacity;
    p.sampleRate = (float) fs;
    const auto intType = world.map (LV2_ATOM__Int);
    const auto floatType = world.map (LV2_ATOM__Float);
    // Each entry points at a member rather than holding a value, so those members are filled in
    // first. The zeroed entry ends the array.
    p.options = {
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType,
          &p.minBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType,
          &p.maxBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType,
          &p.maxBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), intType, &p.sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, world.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &p.sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    p.features = {
        { LV2_URID__map, &world.mapFeature },
        { LV2_URID__unmap, &world.unmapFeature },
        { LV2_OPTIONS__options, p.options.data() },
        { LV2_BUF_SIZE__boundedBlockLength, nullptr },
    };
    // Pointers are taken only once the features vector is complete, as growing it would leave them
    // dangling.
    for (const auto& f : p.features)
        p.featureList.push_back (&f);
    p.featureList.push_back (nullptr);

    auto* required = lilv_plugin_get_required_features (plugin);
    LILV_FOREACH (nodes, i, required)
    {
        // Instantiating without a required feature is not allowed, so the names are compared
        // first. If several are missing, the last one is reported.
        const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, i));
        const bool offered =
            std::any_of (p.features.begin(), p.features.end(), [&] (const LV2_Feature& f) { return feature == f.URI; });
        if (! offered)
            error = p.pluginName + " needs the feature " + feature;
    }
    lilv_nodes_free (required);
    if (! error.empty())
        return nullptr;

    p.instance = lilv_plugin_instantiate (plugin, fs, p.featureList.data());
    if (p.instance == nullptr)
    {
        error = p.pluginName + " failed to start";
        return nullptr;
    }
    if (! p.connect (world, plugin, error))
        return nullptr;
    return result;
}

bool Lv2Plugin::connect (Lv2World& world, const LilvPlugin* plugin, std::string& error)
{
    auto* w = world.get();
    const Node audio (w, LV2_CORE__AudioPort), control (w, LV2_CORE__ControlPort), atom (w, LV2_ATOM__AtomPort);
    const Node in (w, LV2_CORE__InputPort), optional (w, LV2_CORE__connectionOptional);
    const Node designation (w, LV2_CORE__designation), latencyDesignation (w, LV2_CORE__latency);
    const Node reportsLatency (w, LV2_CORE__reportsLatency);

    const auto count = lilv_plugin_get_num_ports (plugin);
    // One slot per port of any kind, indexed by port number and sized once, so the addresses given
    // to control ports stay valid.
    controls.assign (count, 0.0f);
    inputs.assign (2, std::vector<float> ((size_t) block, 0.0f));
    outputs.assign (2, std::vector<float> ((size_t) block, 0.0f));

    // Atom buffers first, so that their addresses stay put once ports point at them.
    int atomCount = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (lilv_port_is_a (plugin, lilv_plugin_get_port_by_index (plugin, i), atom.node))
            ++atomCount;
    atoms.resize ((size_t) atomCount);

    int audioIn = 0, audioOut = 0, atomIndex = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const bool isInput = lilv_port_is_a (plugin, port, in.node);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        void* where = nullptr;

        if (lilv_port_is_a (plugin, port, audio.node))
        {
            // Inputs past the second share the second channel's buffer: four inputs get channels
            // 0, 1, 1, 1. Outputs past the second each get a spare buffer, so they cannot
            // overwrite the main pair.
            if (isInput)
                where = inputs[(size_t) std::min (audioIn++, 1)].data();
            else if (audioOut < 2)
                where = outputs[(size_t) audioOut++].data();
            else
                where = spareOutputs.emplace_back ((size_t) block, 0.0f).data();
        }
        else if (lilv_port_is_a (plugin, port, control.node))
        {
            controls[i] = isInput ? startValue (plugin, port) : 0.0f;
            if (isInput)
                controlInputs[symbol] = (int) i;
            else
            {
                // A latency port may be marked by the older property or by its designation; either
                // is enough.
                const bool marksLatency = lilv_port_has_property (plugin, port, reportsLatency.node);
                auto* designated = lilv_port_get (plugin, port, designation.node);
                if (marksLatency || (designated != nullptr && lilv_node_equals (designated, latencyDesignation.node)))
                    latencyPort = (int) i;
                lilv_node_free (designated);
            }
            where = &controls[i];
        }
        else if (lilv_port_is_a (plugin, port, atom.node))
        {
            auto& buffer = atoms[(size_t) atomIndex++];
            buffer.bytes.assign ((size_t) atomCapacity, 0);
            buffer.isOutput = ! isInput;
            where = buffer.bytes.data();
        }
        else if (! lilv_port_has_property (plugin, port, optional.node))
        {
            error = pluginName + " has a port of a kind this host does not feed: " + symbol;
            return false;
        }
        // Still null here for an optional port of another kind, which LV2 lets a host leave
        // unconnected.
        lilv_instance_connect_port (instance, i, where);
    }

    // Extra channels pass; only a plug-in with fewer than two inputs or two outputs is refused.
    if (audioIn < 2 || audioOut < 2)
    {
        error = pluginName + " is not a stereo effect";
        return false;
    }
    return true;
}

Lv2Plugin::~Lv2Plugin()
{
    // Null when loading stopped before instantiation. Otherwise the instance goes before the
    // members its ports point to, and is deactivated only if it was activated.
    if (instance == nullptr)
        return;
    if (active)
        lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

bool Lv2Plugin::set (const std::string& symbol, float value)
{
    const auto found = controlInputs.find (symbol);
    if (found == controlInputs.end())
        return false;
    // The port already points at this slot, so the next run sees the value. It is stored as given,
    // without clamping to the port's range.
    controls[(size_t) found->second] = value;
    return true;
}

void Lv2Plugin::activate()
{
    lilv_instance_activate (instance);
    active = true;
}

// Expects n to be no more than the maxBlock given to load, the length of the audio buffers; this
// is not checked.
void Lv2Plugin::run (int n) noexcept
{
    for (auto& buffer : atoms)
    {
        // Headers are rewritten before each run because a plug-in replaces an output's header with
        // what it wrote. An output offers its room after the header, 8192 - 8 = 8184 bytes; an
        // input's size covers the sequence body alone, which means no events.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (buffer.bytes.data());
        if (buffer.isOutput)
        {
            sequence->atom.type = chunkType;
            sequence->atom.size = (uint32_t) (atomCapacity - sizeof (LV2_Atom));
        }
        else
        {
            sequence->atom.type = sequenceType;
            sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
            sequence->body.unit = 0;
            sequence->body.pad = 0;
        }
    }
    lilv_instance_run (instance, (uint32_t) n);
}

int Lv2Plugin::latency() const noexcept
{
    // Zero without a latency port, and also before the first run, since output controls start at
    // zero. A reported 63.7 rounds to 64.
    return latencyPort < 0 ? 0 : (int) std::lround (controls[(size_t) latencyPort]);
}
} // namespace deess::bench
