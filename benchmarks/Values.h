#pragma once

#include <deess/Settings.h>

#include <vector>

namespace deess::bench
{
// The Lite's four values at their defaults, as a host starts the plug-in.
std::vector<float> liteDefaults();

// The full engine's twelve values as the Lite fills them, with the given reduction mode.
std::vector<float> fullValuesFor (Mode mode);
} // namespace deess::bench
