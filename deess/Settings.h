#pragma once

#include <QwShell/Setting.h>

namespace deess
{
// Places of the de-esser's settings in every values array. MIX, OUTPUT and BYPASS stand
// where the frame expects them.
enum class Index : int
{
    freq = 0,
    width,
    thr,
    range,
    rel,
    mix,
    out,
    look,
    link,
    mode,
    detect,
    bypass,
    count
};

// The number of settings, and a setting's place as an array index.
constexpr int settingCount = static_cast<int> (Index::count);

constexpr int at (Index index) noexcept
{
    return static_cast<int> (index);
}

enum class Mode : int
{
    wideband = 0,
    splitBand = 1,
    dynamicBell = 2
};

// A mode as a values array holds it: its option index.
constexpr float valueOf (Mode mode) noexcept
{
    return static_cast<float> (mode);
}

const qw::Settings& settings();
} // namespace deess
