/*
 * Feeds two long-lived processors with setting changes and audio blocks chosen by the fuzzer, with
 * NaN, infinite, denormal and huge samples mixed in, and aborts on output that is not finite or is
 * far too large. Each input picks one processor, restores its default settings and prepares it,
 * then spends its bytes on changes and blocks. A clean sine at the end, played under whatever
 * settings were left, checks that the engine recovers.
 */
#include "FuzzSupport.h"

#include <QwShell/ShellProcessor.h>
#include <support/Products.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <limits>

namespace
{
// Also the capacity of the shared buffer, so no block length drawn below may exceed it.
constexpr int longestBlock = 8192;
constexpr float cleanLevel = 0.25f;

struct Products
{
    Products() { qw::fuzz::initialiseFramework(); }

    qw::ShellProcessor lite { qw::test::liteProduct() };
    qw::ShellProcessor full { qw::test::fullProduct() };
    juce::AudioBuffer<float> buffer { 2, longestBlock };
    juce::MidiBuffer midi;
};

float unusual (std::uint32_t pick)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();
    // The values around 1e-40 are denormal: smaller than the smallest normal float, about 1.2e-38.
    static const std::array<float, 8> values {
        std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e-40f, -1.0e-42f, 1.0e30f, -1.0e30f,
        std::numeric_limits<float>::max()
    };
    return values[pick % values.size()];
}

// Output may be anything but non-finite or absurd.
void processChecked (Products& p, qw::ShellProcessor& processor, int n)
{
    // Wraps the shared memory without copying, so the output stays readable in p.buffer after the
    // call.
    juce::AudioBuffer<float> block (p.buffer.getArrayOfWritePointers(), 2, n);
    processor.processBlock (block, p.midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const auto y = block.getSample (c, i);
            qw::fuzz::require (std::isfinite (y) && std::abs (y) <= 1.0e9f);
        }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Products products;
    FuzzedDataProvider input (data, size);

    auto& processor = input.ConsumeBool() ? products.full : products.lite;
    const auto& rows = processor.getDefinition().settings;
    auto& parameters = processor.getParameterState();
    // The processor keeps its settings from the previous input; without this reset a crash could
    // depend on inputs that ran earlier.
    for (const auto& row : rows)
        parameters.getParameter (row.id)->setValueNotifyingHost (
            parameters.getParameter (row.id)->convertTo0to1 (row.def));

    static const std::array<double, 7> rates { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const auto rate = rates[input.ConsumeIntegralInRange<size_t> (0, rates.size() - 1)];
    processor.setRateAndBufferSizeDetails (rate, input.ConsumeIntegralInRange (1, longestBlock));
    processor.prepareToPlay (rate, processor.getBlockSize());

    juce::Random noise;
    // Each pass consumes at least the byte behind ConsumeBool, so the loop ends.
    while (input.remaining_bytes() > 0)
    {
        if (input.ConsumeBool())
        {
            const auto& row = rows[input.ConsumeIntegralInRange<size_t> (0, rows.size() - 1)];
            auto* parameter = parameters.getParameter (row.id);
            parameter->setValueNotifyingHost (input.ConsumeProbability<float>());
            continue;
        }

        // Drawn apart from the prepared size, so a block may be longer than announced, such as
        // 8192 samples after preparing for 1.
        const auto n = input.ConsumeIntegralInRange (1, longestBlock);
        const auto oddShare = input.ConsumeIntegral<std::uint8_t>();
        // Seeding from the input makes the same input produce the same noise again.
        noise.setSeed (input.ConsumeIntegral<std::int64_t>());
        for (int c = 0; c < 2; ++c)
        {
            auto* x = products.buffer.getWritePointer (c);
            for (int i = 0; i < n; ++i)
            {
                const auto pick = static_cast<std::uint32_t> (noise.nextInt());
                // The low eight bits decide whether a sample is odd: a share of 64 makes about a
                // quarter of them so, and 0 none. The higher bits choose the value.
                x[i] = (pick & 0xff) < oddShare ? unusual (pick >> 8) : 2.0f * noise.nextFloat() - 1.0f;
            }
        }
        processChecked (products, processor, n);
    }

    /*  Clean input again: once the look-ahead has carried the last unclean samples out and one
        sub-block has passed, the output is sound again, no louder than the clean input through the
        loudest output gain, with room for the band filters' overshoot. */
    const auto settle = static_cast<int> (0.011 * rate) + 128;
    const auto tail = settle + static_cast<int> (0.05 * rate);
    // 0.25 x 15.85 x 2, which is about 7.9.
    const auto loudest = cleanLevel * std::pow (10.0f, 24.0f / 20.0f) * 2.0f;
    double energy = 0.0;
    for (int done = 0; done < tail;)
    {
        const auto n = std::min (512, tail - done);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                products.buffer.setSample (c, i,
                                           cleanLevel
                                               * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi
                                                                               * 1000.0 * (done + i) / rate)));
        processChecked (products, processor, n);
        for (int i = 0; i < n; ++i)
        {
            if (done + i < settle)
                continue;
            for (int c = 0; c < 2; ++c)
            {
                const auto y = products.buffer.getSample (c, i);
                qw::fuzz::require (std::abs (y) <= loudest);
                energy += static_cast<double> (y) * y;
            }
        }
        done += n;
    }
    // Silence would pass the level check, so some sound must have come through as well.
    qw::fuzz::require (energy > 0.0);
    return 0;
}
