/*
 * Builds the rows of a settings list, one factory per kind, and works out the scale a row is
 * mapped by. The factories fill in only what differs from the member defaults, and the scale is
 * derived afresh on each call from the row as it then stands.
 */
#include "Setting.h"

namespace qw
{
Setting Setting::number (juce::String id, juce::String label, float min, float max, float def, juce::String unit,
                         Scale scale)
{
    Setting s;
    s.id = std::move (id);
    s.label = std::move (label);
    s.min = min;
    s.max = max;
    s.def = def;
    s.unit = std::move (unit);
    s.scale = scale;
    return s;
}

Setting Setting::choice (juce::String id, juce::String label, juce::StringArray options, int defaultIndex)
{
    Setting s;
    s.id = std::move (id);
    s.label = std::move (label);
    s.kind = Choice;
    // Must come before options is moved from below. Four options give 0 to 3; one or none still
    // gives 0 to 1, so the range is never empty.
    s.max = static_cast<float> (juce::jmax (1, options.size() - 1));
    s.def = static_cast<float> (defaultIndex);
    s.options = std::move (options);
    return s;
}

Setting Setting::toggle (juce::String id, juce::String label, bool on)
{
    Setting s;
    s.id = std::move (id);
    s.label = std::move (label);
    s.kind = Toggle;
    s.def = on ? 1.0f : 0.0f;
    return s;
}

Setting Setting::relabelled (juce::String newLabel) const
{
    Setting s = *this;
    s.label = std::move (newLabel);
    return s;
}

// Never gives FromUnit: a scale set outright wins over the unit. In "Hz", 20 to 20000 comes out
// Logarithmic, 0 to 20000 Linear.
Setting::Scale Setting::effectiveScale() const
{
    Scale cls = scale;
    if (cls == FromUnit)
    {
        const auto u = unit.trim().toLowerCase();
        if (u == "hz" || u == "khz")
            cls = Logarithmic;
        else if (u == "ms" || u == "s" || u == "sec")
            cls = Time;
        else if (u == "db")
            cls = Decibel;
        else
            cls = Linear;
    }

    // A logarithmic scale needs a positive start and a real range.
    if (cls == Logarithmic && (! (min > 0.0f) || ! (min < max)))
        cls = Linear;

    // Overrides even a scale set outright; the negated test also catches a NaN limit.
    if (kind != Number || ! (min < max))
        return Linear;

    return cls;
}
} // namespace qw
