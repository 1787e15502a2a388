#pragma once

namespace qw
{
// What the song is doing, as the shell hands it to the engine with every block.
// A field keeps its default whenever the host gives no usable value for it.
struct HostInfo
{
    double bpm = 120.0;
    bool hasBpm = false;
    bool playing = false;
    bool hasPosition = false;
    double ppq = 0.0;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};
} // namespace qw
