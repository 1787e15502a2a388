#pragma once

#include <juce_events/juce_events.h>

#include <QwShell/Setting.h>
#include <QwShell/Utf8.h>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace qw::fuzz
{
// A broken promise is a crash, so libFuzzer keeps the input that caused it.
inline void require (bool promise)
{
    if (! promise)
        std::abort();
}

// The framework, once for the whole run, with a message manager on the fuzzing thread.
inline void initialiseFramework()
{
    static juce::ScopedJuceInitialiser_GUI framework;
}

// Text as hosts and the web view hand it over: well-formed UTF-8 only, as the framework's strings assume.
inline std::optional<juce::String> textFrom (const void* data, size_t size)
{
    if (! qw::isWellFormedUtf8 (data, size))
        return std::nullopt;
    return juce::String::fromUTF8 (static_cast<const char*> (data), static_cast<int> (size));
}

inline bool withinRow (const Setting& row, float value)
{
    return std::isfinite (value) && value >= row.min && value <= row.max;
}
} // namespace qw::fuzz
