#pragma once

#include "Core.h"
#include "Lanes.h"

#include <array>
#include <vector>

namespace deess
{
/*  Running maximum of both channels over the values pushed during the last span + 1 samples,
    without a branch on the data: the samples are cut into runs of span + 1; the answer is the
    larger of the maximum so far in this run and the maximum of the rest of the previous run,
    whose suffix maxima are taken once, when the run is complete. Each value enters once and
    leaves once; the answers are exact maxima. */
struct RunningMax
{
    // Size is larger than any span + 1 that will be asked for.
    void resize (int size);

    void empty() noexcept { fresh = true; }

    // Before a sub-block: a fresh window, or one of another span, starts with nothing pushed.
    void begin (int span) noexcept;

    // The largest of this value and the span before it (the kernels push their own way).
    Pair push (Pair value) noexcept;

    // The run so far and the suffix maxima of the previous one (one more than the run, the last
    // holding nothing); the kernels push.
    Pair* values = nullptr;
    Pair* suffix = nullptr;
    Pair prefix {};
    int pos = 0, width = 0;
    bool fresh = true;

private:
    std::vector<Pair> storage;
};

/*  Everything one sub-block's kernel reads and writes: the frame's arrays, the sub-block's
    settings and designs, the channels' carried state and the hold, and the stages' rows, one per
    channel (so wider lanes hold consecutive samples of one channel). Plain pointers and arrays
    only: the kernels, built for several instruction sets, call no shared inline code. */
struct Work
{
    static constexpr int maxBlock = qw::fx::Processor::maxBlock;

    double* left = nullptr;
    double* right = nullptr;
    double* dryL = nullptr;
    double* dryR = nullptr;
    SubBlock b;
    Slide* slide = nullptr;
    Channel* channels = nullptr;
    RunningMax hold;

    alignas (64) double fractions[maxBlock] {}; // (i + 1) / n, for the glides inside the sub-block

    // The detector's band signal, its power and the whole signal's (each with the floor added),
    // the reductions asked and in force, and the delayed sound's bands.
    alignas (64) double detected[2][maxBlock] {};
    alignas (64) double bandPower[2][maxBlock] {};
    alignas (64) double fullPower[2][maxBlock] {};
    alignas (64) double asked[2][maxBlock] {};
    alignas (64) double reduction[2][maxBlock] {};
    alignas (64) double lows[2][maxBlock] {};
    alignas (64) double highs[2][maxBlock] {};
    alignas (64) double bells[2][maxBlock] {};

    // The filters' memories between sub-blocks, guarded as the frame guards the channels'. Once
    // held, these are the memories: the channels' copies are not kept up. Taken from the channels
    // again while held is channels (after a reset has cleared them).
    //  - four lanes: four sections, each x1, x2, y1, y2 of four lanes (left and right of
    //    h1 | lo1, h2 | lo2, lp | hi1, hi2 | bp);
    //  - two lanes: left and right side by side, in pairs (below).
    //    The detector's input, then each section's last two outputs (H1, H2, LP: each section's
    //    inputs are the outputs of the one before), the delayed input, and the last two outputs
    //    of LO1, LO2, HI1, HI2 and BP.
    enum PairAt
    {
        liveIn1,
        liveIn2,
        h1y1,
        h1y2,
        h2y1,
        h2y2,
        lpy1,
        lpy2,
        delayedIn1,
        delayedIn2,
        lo1y1,
        lo1y2,
        lo2y1,
        lo2y2,
        hi1y1,
        hi1y2,
        hi2y1,
        hi2y2,
        bpy1,
        bpy2,
        pairCount
    };
    enum class Holding
    {
        channels,
        lanes,
        pairs
    };
    alignas (64) double lanes[4][4][4] {};
    Pair pairs[pairCount] {};
    Holding held = Holding::channels;

    // The channel's eight section memories (H1, H2, LP, LO1, LO2, HI1, HI2, BP), wherever they are.
    std::array<SectionMemory, 8> memories (int channel) const noexcept;

    // The four-lane filters' coefficients as laid out for the design of that version (−1: none).
    alignas (64) double arranged[4][5][4] {};
    double arrangedNorm = 0.0;
    int arrangedFor = -1;
    // The two-lane filters' design, each number in both lanes, for the design of that version.
    Pair pairDesign[designSize] {};
    int pairDesignFor = -1;

    double peakReduction = 0.0, peakDetector = loop::silenceDb;
};

// One sub-block through the whole loop, in lanes of two (any x86-64), four (AVX2) or eight
// (AVX-512) doubles. Each path rounds every number as the plain loop does.
void runBaseline (Work& work) noexcept;
void runAvx2 (Work& work) noexcept;
void runAvx512 (Work& work) noexcept;
} // namespace deess
