#pragma once

#include "Core.h"
#include "Kernel.h"

namespace deess
{
/*  The de-esser: a side chain filtered into the detection band around FREQUENCY, read against
    THRESHOLD through a 4 dB knee up to RANGE, held over the look-ahead, and a reduction of the
    delayed sound over the whole band, above the crossover or in a bell.

    The loop runs on the frame's path (the widest lanes the processor offers, chosen once at
    prepare); every path gives the same numbers. */
class Engine : public Core
{
protected:
    void start() override;
    void run (double* left, double* right, int n) override;
    void resizeHold (int size) override;
    void emptyHold() noexcept override;

private:
    void (*kernel) (Work&) noexcept = runBaseline;
    Work work;
    int fractionsFor = 0; // the block size work.fractions is for
};
} // namespace deess
