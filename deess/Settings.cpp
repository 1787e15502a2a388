/*
 * Builds the de-esser's list of settings once, on the first call, and hands each caller the same
 * constant list from then on.
 */
#include "Settings.h"

namespace deess
{
const qw::Settings& settings()
{
    using S = qw::Setting;
    // The rows follow the order of Index, since at (Index) finds a value by its row: OUTPUT is the
    // seventh row and Index::out is 6. A row added, moved or removed here needs the same step
    // there.
    static const qw::Settings list {
        S::number ("freq", "FREQUENCY", 2000.0f, 12000.0f, 6500.0f, "Hz", S::Logarithmic),
        S::number ("width", "WIDTH", 0.3f, 3.0f, 1.2f, "oct", S::Logarithmic),
        S::number ("thr", "THRESHOLD", -60.0f, 0.0f, -14.0f, "dB", S::Decibel),
        S::number ("range", "RANGE", 0.0f, 24.0f, 8.0f, "dB", S::Decibel),
        S::number ("rel", "RELEASE", 10.0f, 500.0f, 60.0f, "ms", S::Time),
        S::number ("mix", "MIX", 0.0f, 100.0f, 100.0f, "%", S::Linear),
        S::number ("out", "OUTPUT", -24.0f, 24.0f, 0.0f, "dB", S::Decibel),
        S::number ("look", "LOOKAHEAD", 0.0f, 10.0f, 2.0f, "ms", S::Time),
        S::number ("link", "STEREO LINK", 0.0f, 100.0f, 100.0f, "%", S::Linear),
        S::choice ("mode", "Reduce", { "Wideband", "Split band", "Dynamic bell" }, static_cast<int> (Mode::splitBand)),
        S::choice ("detect", "Detect", { "Relative", "Absolute" }, 0),
        S::toggle ("bypass", "Bypass", false),
    };
    return list;
}
} // namespace deess
