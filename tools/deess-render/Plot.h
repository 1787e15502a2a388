#pragma once

#include "Render.h"
#include "Summary.h"

#include <juce_graphics/juce_graphics.h>

namespace deess::render
{
constexpr int plotWidth = 1600;
constexpr int plotHeight = 900;

// Where the three panels of the picture lie.
struct PlotLayout
{
    juce::Rectangle<int> input, output, reduction;
};

PlotLayout plotLayout();

// The panels' ground and the fill of the reduction, for anyone reading the picture back.
const juce::Colour plotPanel { 0xff182026 };
const juce::Colour plotReduction { 0xffe07a5a };

struct PlotText
{
    juce::String title;    // the file
    juce::String settings; // what the engine ran with
};

/*  One picture: the input's waveform, the output's over a shadow of the input (so what was
    taken shows), and the gain reduction over time, on one time axis. */
juce::Image drawPlot (const RenderResult& render, const Stats& stats, const PlotText& text);

bool writePng (const juce::Image& image, juce::OutputStream& out);
} // namespace deess::render
