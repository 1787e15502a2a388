#pragma once

#include <deess/Core.h>

#include <vector>

namespace deess::test
{
// One step of a section in direct form I: y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2.
double step (SectionMemory& m, const double* c, double x) noexcept;

/*  The de-esser's processing as one plain loop over the samples, every channel's work done in
    turn per sample, written from the formulas alone: its own filter steps, levels, knee, link,
    a hold that searches its window, attack and release, glide interpolation and output blend.
    Only what is no per-sample arithmetic comes from the engine's core. The engine's staged,
    vectorised processing must keep matching it. */
class ReferenceEngine : public Core
{
protected:
    void run (double* left, double* right, int n) override;
    void resizeHold (int size) override;
    void emptyHold() noexcept override;

private:
    // The values asked for since the hold was last emptied, newest last, at most size of them.
    struct Window
    {
        std::vector<double> values;
        int next = 0, count = 0;

        double push (double value, int span) noexcept;
    };

    Window holds[2];
};
} // namespace deess::test
