#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace deess::bench
{
// Every installed LV2 bundle, and the URID map all instances share. Used from one thread.
class Lv2World
{
public:
    Lv2World();
    ~Lv2World();
    Lv2World (const Lv2World&) = delete;
    Lv2World& operator= (const Lv2World&) = delete;

    LilvWorld* get() const noexcept { return world; }
    LV2_URID map (const char* uri);
    const char* unmap (LV2_URID urid) const;

    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    LilvWorld* world = nullptr;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

/*  One plug-in instance run the way a plain host runs it: a fixed stereo input and output of at
    most maxBlock samples, every control port at its default until set, side-chain inputs fed the
    main input, atom ports given empty sequences, and the options it may ask for (block lengths,
    sample rate, sequence size). */
class Lv2Plugin
{
public:
    // Null, with the reason in error, when the plug-in is not installed or asks for more.
    static std::unique_ptr<Lv2Plugin> load (Lv2World& world, const std::string& uri, double fs, int maxBlock,
                                            std::string& error);
    ~Lv2Plugin();
    Lv2Plugin (const Lv2Plugin&) = delete;
    Lv2Plugin& operator= (const Lv2Plugin&) = delete;

    std::string name() const { return pluginName; }

    // False when the plug-in has no control input of that symbol.
    bool set (const std::string& symbol, float value);

    void activate();

    // The block the next run reads, and the one it writes.
    float* input (int channel) noexcept { return inputs[(size_t) channel].data(); }
    const float* output (int channel) const noexcept { return outputs[(size_t) channel].data(); }

    void run (int n) noexcept;

    // The latency the plug-in reports after its last run, in samples.
    int latency() const noexcept;

private:
    Lv2Plugin() = default;
    bool connect (Lv2World& world, const LilvPlugin* plugin, std::string& error);

    struct AtomBuffer
    {
        std::vector<unsigned char> bytes;
        bool isOutput = false;
    };

    LilvInstance* instance = nullptr;
    std::string pluginName;
    int block = 0;
    bool active = false;
    std::vector<std::vector<float>> inputs, outputs, spareOutputs;
    std::vector<float> controls;
    std::map<std::string, int> controlInputs;
    std::vector<AtomBuffer> atoms;
    int latencyPort = -1;
    LV2_URID sequenceType = 0, chunkType = 0;

    // What instantiate was handed; kept alive for the instance's life.
    int32_t minBlockLength = 0, maxBlockLength = 0, sequenceSize = 0;
    float sampleRate = 0.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
};
} // namespace deess::bench
