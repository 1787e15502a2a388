/*
 * Builds the host's parameter list from the product's settings, choosing a parameter kind for each
 * row and, for numbers, a curve between value and 0...1 position. createParameterLayout calls
 * parameterRange for number rows and hands text conversion to valueToText and textToValue. Each
 * curve comes with its inverse, and the two must change together or a value would move on its way
 * through the host.
 */
#include "HostParameters.h"

#include "ParameterText.h"

#include <algorithm>
#include <cmath>

namespace qw
{
namespace
{
// Limits to 0...1; a position that is not a number becomes 0.
double unitInterval (double t) noexcept
{
    return t > 0.0 ? std::min (t, 1.0) : 0.0;
}

// A NaN fails both comparisons and comes back unchanged, unlike in unitInterval.
double limit (double lo, double hi, double v) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace

juce::NormalisableRange<float> parameterRange (const Setting& row)
{
    using Range = juce::NormalisableRange<float>;

    const auto lo = row.min;
    const auto hi = row.max;
    // Snapping only limits to the range, so the curved ranges have no step size.
    auto snap = [] (float start, float end, float v) { return static_cast<float> (limit (start, end, v)); };

    // A row with min and max both 5 would make the curves divide by zero, so its value stays at
    // min and its position at 0.
    if (! (hi > lo))
    {
        return Range (
            lo, hi, [] (float start, float, float) { return start; }, [] (float, float, float) { return 0.0f; },
            [] (float start, float, float) { return start; });
    }

    const auto scale = row.effectiveScale();
    // A time row starting at 0 cannot be logarithmic, because the curve divides by the start; it
    // takes the square law instead.
    const bool logarithmic = scale == Setting::Logarithmic || (scale == Setting::Time && lo > 0.0f);
    const bool squareLaw = scale == Setting::Time && ! (lo > 0.0f);

    if (logarithmic)
    {
        return Range (
            lo, hi,
            [] (float start, float end, float t)
            {
                // For 20 to 20000, position 0.5 gives 20 * 1000^0.5, about 632; the inverse below
                // returns log(31.6) / log(1000) = 0.5.
                const auto v = start * std::pow (static_cast<double> (end) / start, unitInterval (t));
                return static_cast<float> (limit (start, end, v));
            },
            [] (float start, float end, float v)
            {
                const auto clamped = limit (start, end, v);
                return static_cast<float> (
                    unitInterval (std::log (clamped / start) / std::log (static_cast<double> (end) / start)));
            },
            snap);
    }

    if (squareLaw)
    {
        return Range (
            lo, hi,
            [] (float start, float end, float t)
            {
                const auto p = unitInterval (t);
                // For 0 to 2000, position 0.5 gives 2000 * 0.25 = 500, leaving finer control near
                // the start; the inverse takes sqrt(500 / 2000) = 0.5.
                const auto v = start + (static_cast<double> (end) - start) * p * p;
                return static_cast<float> (limit (start, end, v));
            },
            [] (float start, float end, float v)
            {
                const auto clamped = limit (start, end, v);
                return static_cast<float> (
                    unitInterval (std::sqrt ((clamped - start) / (static_cast<double> (end) - start))));
            },
            snap);
    }

    return Range (lo, hi);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const Settings& settings)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : settings)
    {
        const juce::ParameterID id { row.id, 1 };
        const auto name = repairText (row.label);

        if (row.kind == Setting::Choice)
        {
            juce::StringArray options;
            for (const auto& option : row.options)
                options.add (repairText (option));
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, name, options, static_cast<int> (row.def)));
        }
        else if (row.kind == Setting::Toggle)
        {
            layout.add (std::make_unique<juce::AudioParameterBool> (id, name, Setting::isOn (row.def)));
        }
        else
        {
            // The text reader captures the row by value, so it keeps its own unit, range and
            // default and does not depend on the settings list staying alive.
            const auto attributes =
                juce::AudioParameterFloatAttributes()
                    .withLabel (repairText (row.unit))
                    .withStringFromValueFunction ([] (float v, int) { return valueToText (v); })
                    .withValueFromStringFunction ([row] (const juce::String& text) { return textToValue (row, text); });
            layout.add (
                std::make_unique<juce::AudioParameterFloat> (id, name, parameterRange (row), row.def, attributes));
        }
    }

    return layout;
}
} // namespace qw
