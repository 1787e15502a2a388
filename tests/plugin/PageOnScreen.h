#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace qw::test
{
// The page's size at a scale of one, and where its Threshold knob's centre is on it.
constexpr int pageWidth = 900, pageHeight = 560;
constexpr int thresholdKnobX = 429, knobsY = 435;

// Whether a capture of the page's area (pageWidth by pageHeight, row by row) shows it loaded:
// dark (a web view that has drawn nothing is white), with its light knob faces in the lower part.
bool showsLoadedPage (const std::vector<std::uint32_t>& area);

// How many pixels two captures of the same area differ in; -1 when they cannot be compared.
int changedPixels (const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after);

// A user's hand on a connection of its own: pressed at a point, moved down in small steps over
// about three quarters of a second (none: a click), released, as many times as asked, each drag taken up again at
// once from the point. The flag, when given, is set once the last release is sent.
void dragDown (int x, int y, int down, int drags = 1, std::atomic<bool>* released = nullptr);

// A click at a point: the pointer moved there, pressed and released.
inline void click (int x, int y)
{
    dragDown (x, y, 0);
}

// Keys pressed in order and released in reverse, with the pointer at a point first and the
// keyboard following the pointer, as it does on a display with no window manager.
void pressKeys (int x, int y, const std::vector<unsigned long>& keysyms);
} // namespace qw::test
