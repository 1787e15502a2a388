/*
 * Builds a small plugin definition around a recording engine, so that tests can drive a
 * ShellProcessor through its parameters and then inspect the engine behind it.
 */
#pragma once

#include <support/RecordingEngine.h>

#include <QwShell/ShellProcessor.h>

namespace qw::test
{
// Rows of every kind and every mapping: log frequency, linear decibels, square-law and log time.
inline Settings shellRows()
{
    return {
        Setting::number ("freq", "Frequency", 2000.0f, 12000.0f, 6500.0f, "Hz"),
        Setting::number ("thr", "Threshold", -60.0f, 0.0f, -14.0f, "dB"),
        Setting::number ("look", "Look", 0.0f, 10.0f, 2.0f, "ms"),
        Setting::number ("rel", "Release", 10.0f, 500.0f, 60.0f, "ms"),
        Setting::choice ("mode", "Mode", { "One", "Two", "Three" }, 1),
        Setting::toggle ("bypass", "Bypass", false),
    };
}

// Indices into shellRows(), so both lists must keep the same order; rowCount then equals the
// number of rows, 6.
enum ShellRow : int
{
    freqRow,
    thrRow,
    lookRow,
    relRow,
    modeRow,
    bypassRow,
    rowCount
};

inline PluginDefinition shellDefinition (int latency = 0, bool frameHandlesBypass = false)
{
    PluginDefinition d;
    d.name = "Test Shell";
    d.settings = shellRows();
    d.bypassId = "bypass";
    d.frameHandlesBypass = frameHandlesBypass;
    const auto count = static_cast<int> (d.settings.size());
    // Captures by value because the lambda outlives this function's locals.
    d.makeEngine = [count, latency] { return std::make_unique<RecordingEngine> (count, latency); };
    return d;
}

inline RecordingEngine& engineOf (ShellProcessor& processor)
{
    // The cast is unchecked, so the processor must come from a definition whose makeEngine builds
    // a RecordingEngine, as shellDefinition() does.
    return static_cast<RecordingEngine&> (processor.getEngine());
}

inline void setValue (ShellProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    // The host-facing setter takes 0 to 1, so callers pass plain units, such as -14 for "thr". The
    // id must exist.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float valueOf (ShellProcessor& processor, const juce::String& id)
{
    return processor.getParameterState().getRawParameterValue (id)->load();
}
} // namespace qw::test
