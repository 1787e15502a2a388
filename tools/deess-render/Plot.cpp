/*
 * Paints a finished render as one picture of fixed size and encodes it as PNG. drawPlot puts a
 * heading above three panels from plotLayout: the two waveforms come from the envelopes in the
 * RenderResult, the gain reduction from its report records. All panels share the same left edge
 * and width, so one moment lies at the same x in each, and a single set of time marks serves them
 * all.
 */
#include "Plot.h"

#include <algorithm>
#include <cmath>

namespace deess::render
{
namespace
{
const juce::Colour background { 0xff0f1418 };
const juce::Colour grid { 0xff2b353d };
const juce::Colour label { 0xffd5dde3 };
const juce::Colour faint { 0xff8a979f };
const juce::Colour inputWave { 0xff86a9c8 };
const juce::Colour outputWave { 0xff5fcfa2 };
const juce::Colour inputShadow { 0xff3b4852 };
const juce::Colour reductionLine { 0xffffd2bd };

// The left margin holds the scale labels, which end at x = 78, six pixels short of the panels.
constexpr int left = 84, right = 28;

juce::Font font (float height, bool bold = false)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

float xAt (const juce::Rectangle<int>& area, juce::int64 pos, juce::int64 length)
{
    // A length of zero puts everything at the left edge instead of dividing by zero. With a panel
    // 1488 wide starting at 84, half the length lands on 828.
    const double share = length > 0 ? (double) pos / (double) length : 0.0;
    return (float) area.getX() + (float) (share * area.getWidth());
}

// Draws one pixel column per envelope column, from its lowest to its highest sample. To agree with
// the time axis the envelope needs as many columns as the panel has pixels: fewer leave the right
// side bare, extra ones are cut off. The scale must be above zero.
void drawWave (juce::Graphics& g, const juce::Rectangle<int>& area, const Envelope& env, float scale,
               juce::Colour colour)
{
    g.setColour (colour);
    const float middle = (float) area.getCentreY();
    const float half = (float) area.getHeight() * 0.5f - 2.0f;
    const int columns = std::min (env.columns(), area.getWidth());
    for (int c = 0; c < columns; ++c)
    {
        // A column without samples still holds the extreme start values from Envelope::reset,
        // which must not be drawn.
        if (! env.filled (c))
            continue;
        const float top = middle - juce::jlimit (-1.0f, 1.0f, env.highest (c) / scale) * half;
        const float bottom = middle - juce::jlimit (-1.0f, 1.0f, env.lowest (c) / scale) * half;
        // Silence has equal top and bottom, so the minimum height of one pixel keeps it visible as
        // a line.
        g.fillRect ((float) (area.getX() + c), top, 1.0f, std::max (1.0f, bottom - top));
    }
}

void drawPanel (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& name,
                const juce::String& scaleTop, const juce::String& scaleBottom)
{
    g.setColour (plotPanel);
    g.fillRect (area);
    g.setColour (label);
    g.setFont (font (15.0f, true));
    // The name sits above the panel, so a layout must leave at least 22 pixels free over each
    // area.
    g.drawText (name, area.getX(), area.getY() - 22, 400, 20, juce::Justification::bottomLeft);
    g.setColour (faint);
    g.setFont (font (12.0f));
    g.drawText (scaleTop, 4, area.getY(), left - 10, 16, juce::Justification::topRight);
    g.drawText (scaleBottom, 4, area.getBottom() - 16, left - 10, 16, juce::Justification::bottomRight);
}

// A step between time marks that leaves them at least minGap pixels apart.
double tickStep (double seconds, int width, int minGap)
{
    // The list must stay in rising order, because the first step that is wide enough is taken. For
    // 10 s over 1488 pixels and a gap of 90, 0.5 s gives 74 pixels and fails, while 1 s gives 149
    // and is used.
    static const double steps[] = { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,   10,
                                    15,   30,   60,   120, 300, 600, 1200, 1800, 3600 };
    for (const double s : steps)
        if (seconds <= 0.0 || s / seconds * width >= minGap)
            return s;
    return 7200.0;
}

juce::String timeText (double t, double step)
{
    // Steps of a minute or more print as minutes and seconds, without hours: 3600 s reads "60:00".
    if (step >= 60.0)
        return juce::String ((int) t / 60) + ":" + juce::String ((int) t % 60).paddedLeft ('0', 2);
    const int decimals = step >= 1.0 ? 0 : (step >= 0.1 ? 1 : 2);
    return juce::String (t, decimals) + " s";
}

float decibelsY (const juce::Rectangle<int>& area, double db, double top)
{
    // Zero dB is the top edge and reduction grows downwards. In a panel 236 high with top = 6, 3
    // dB lies 118 pixels down, and values beyond top stop at the bottom edge.
    return (float) area.getY() + (float) (juce::jlimit (0.0, 1.0, db / top) * area.getHeight());
}
} // namespace

PlotLayout plotLayout()
{
    const int width = plotWidth - left - right;
    // The last panel ends at 844, which leaves room within the picture's 900 for the time labels
    // down to 868.
    return { { left, 96, width, 220 }, { left, 352, width, 220 }, { left, 608, width, 236 } };
}

juce::Image drawPlot (const RenderResult& render, const Stats& stats, const PlotText& text)
{
    juce::Image image (juce::Image::RGB, plotWidth, plotHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);
    const auto layout = plotLayout();

    g.setColour (label);
    g.setFont (font (20.0f, true));
    g.drawText (text.title, left, 10, plotWidth - left - right, 26, juce::Justification::left);
    g.setColour (faint);
    g.setFont (font (13.0f));
    g.drawText (text.settings, left, 38, plotWidth - left - right, 18, juce::Justification::left);
    g.drawText (juce::String (stats.seconds, 2) + " s at " + juce::String (render.sampleRate, 0) + " Hz, "
                    + (render.channels == 1 ? "mono" : "stereo") + "; reduction peak " + juce::String (stats.peak, 1)
                    + " dB, mean " + juce::String (stats.mean, 2) + " dB, above 1 dB "
                    + juce::String (stats.shareAbove1 * 100.0, 1) + " % of the time",
                left, 56, plotWidth - left - right, 18, juce::Justification::left);

    // Both waveforms on one scale, so that what was taken off shows as the difference.
    float peak = 1.0e-3f;
    // peak starts just above zero so that a silent render does not make drawWave divide by zero.
    // Lows are negated to compare magnitudes: a low of -0.8 and a high of 0.5 give 0.8.
    for (const auto* env : { &render.input, &render.output })
        for (int c = 0; c < env->columns(); ++c)
            if (env->filled (c))
                peak = std::max ({ peak, -env->lowest (c), env->highest (c) });
    const auto scaleText = juce::String (peak, 2);

    drawPanel (g, layout.input, "Input", "+" + scaleText, "-" + scaleText);
    drawWave (g, layout.input, render.input, peak, inputWave);

    drawPanel (g, layout.output, "Output (over the input's shadow)", "+" + scaleText, "-" + scaleText);
    // The shadow goes first. The output then covers it, and what stays visible is the part that
    // was removed.
    drawWave (g, layout.output, render.input, peak, inputShadow);
    drawWave (g, layout.output, render.output, peak, outputWave);

    // Rounds up to a multiple of 3 dB, but not below 6: a peak of 7.2 gives 9, and a peak of 2
    // gives 6.
    const double top = std::max (6.0, std::ceil (stats.peak / 3.0) * 3.0);
    const auto& area = layout.reduction;
    drawPanel (g, area, "Gain reduction (dB)", "0", "-" + juce::String ((int) top));
    g.setColour (grid);
    for (double db = 3.0; db < top; db += 3.0)
        g.drawHorizontalLine ((int) decibelsY (area, db, top), (float) area.getX(), (float) area.getRight());

    g.setColour (plotReduction);
    juce::int64 previous = 0;
    for (const auto& r : render.records)
    {
        // Each bar covers the time since the report before it, so the records must be in order of
        // position.
        const float x0 = xAt (area, previous, render.length), x1 = xAt (area, r.pos, render.length);
        if (r.reduction > 0.0)
            g.fillRect (x0, (float) area.getY(), std::max (1.0f, x1 - x0),
                        decibelsY (area, r.reduction, top) - (float) area.getY());
        // This moves on even when nothing was drawn. Otherwise the next bar would stretch back
        // over the time without reduction.
        previous = r.pos;
    }

    juce::Path inForce;
    for (const auto& r : render.records)
    {
        // The line follows the larger of redL and redR, while the filled bars show the record's
        // reduction value.
        const auto point =
            juce::Point<float> (xAt (area, r.pos, render.length), decibelsY (area, std::max (r.redL, r.redR), top));
        if (inForce.isEmpty())
            inForce.startNewSubPath (point);
        else
            inForce.lineTo (point);
    }
    g.setColour (reductionLine);
    g.strokePath (inForce, juce::PathStrokeType (1.5f));

    // One time axis under all three panels.
    const double seconds = stats.seconds;
    const double step = tickStep (seconds, area.getWidth(), 90);
    g.setFont (font (12.0f));
    // Each mark is computed from k, so rounding errors do not add up. The small allowance keeps a
    // mark that falls on the very end. With zero seconds, only the mark at 0 is drawn.
    for (int k = 0; k * step <= seconds + 1.0e-9; ++k)
    {
        const double t = k * step;
        const float x = (float) area.getX() + (float) (seconds > 0.0 ? t / seconds * area.getWidth() : 0.0);
        g.setColour (grid);
        for (const auto* panel : { &layout.input, &layout.output, &layout.reduction })
            g.drawVerticalLine ((int) x, (float) panel->getBottom(), (float) panel->getBottom() + 5.0f);
        g.setColour (faint);
        g.drawText (timeText (t, step), (int) x - 40, area.getBottom() + 8, 80, 16, juce::Justification::centred);
    }
    return image;
}

bool writePng (const juce::Image& image, juce::OutputStream& out)
{
    juce::PNGImageFormat png;
    return png.writeImageToStream (image, out);
}
} // namespace deess::render
