#include <deess/Engine.h>
#include <deess/Kernel.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace deess
{
namespace
{
using Kernel = void (*) (Work&) noexcept;

Kernel kernelFor (Engine::Path path)
{
    return path == Engine::Path::avx512 ? runAvx512 : (path == Engine::Path::avx2 ? runAvx2 : runBaseline);
}

// Everything a kernel leaves behind, as bits, so that two paths must agree to the last one.
struct Outcome
{
    std::vector<double> numbers;

    bool operator== (const Outcome& other) const
    {
        return numbers.size() == other.numbers.size()
            && std::memcmp (numbers.data(), other.numbers.data(), numbers.size() * sizeof (double)) == 0;
    }
};

// The weights of the modes, listening and bypass over a sub-block: each of them moving, or one
// mode alone in force with the others still at 0 and THRESHOLD and RANGE at rest too.
enum class Weights
{
    moving,
    wideband,
    split,
    bell
};

struct Case
{
    const char* name;
    bool relative;
    int span;
    bool moving; // the design slides in every sub-block
    Weights weights = Weights::moving;
};

// The sub-block's weights: before and after its step, as the glides give them.
void setWeights (SubBlock& b, Weights weights)
{
    if (weights == Weights::moving)
    {
        b.sp0 = 0.3;
        b.sp1 = 0.35;
        b.bl0 = 0.2;
        b.bl1 = 0.15;
        b.lc0 = 0.1;
        b.lc1 = 0.12;
        b.lb0 = 0.05;
        b.lb1 = 0.04;
        b.byp0 = 0.01;
        b.byp1 = 0.02;
        return;
    }
    b.sp0 = b.sp1 = weights == Weights::split ? 1.0 : 0.0;
    b.bl0 = b.bl1 = weights == Weights::bell ? 1.0 : 0.0;
    b.lc0 = b.lc1 = b.lb0 = b.lb1 = b.byp0 = b.byp1 = 0.0;
    b.thr1 = b.thr0;
    b.range1 = b.range0;
}

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

class EveryPath : public testing::TestWithParam<Case>
{
};

/*  Each path's kernel over the same sub-blocks of noise, louder and quieter runs, odd sizes and
    moving settings: every number it writes, and the state it carries, equal the baseline's bit
    for bit. A multiply fused with an add, or any order of operations of its own, would show. */
TEST_P (EveryPath, KernelsAgreeBitForBit)
{
    const auto& c = GetParam();
    auto runWith = [&] (Kernel kernel)
    {
        std::mt19937_64 random (17);
        std::uniform_real_distribution<double> sample (-1.0, 1.0), level (0.001, 1.5);
        std::uniform_int_distribution<int> size (1, Work::maxBlock);

        Slide slide;
        slide.follow (std::log (6500.0), 1.2, 48000.0);
        std::array<Channel, 2> channels {};
        Work w;
        w.hold.resize (512);
        w.channels = channels.data();
        w.slide = &slide;
        std::array<double, Work::maxBlock> left {}, right {}, dryL {}, dryR {};
        w.left = left.data();
        w.right = right.data();
        w.dryL = dryL.data();
        w.dryR = dryR.data();

        Outcome out;
        for (int block = 0; block < 300; ++block)
        {
            const int n = block % 7 == 0 ? Work::maxBlock : size (random);
            if (c.moving)
                slide.follow (std::log (3000.0 + 40.0 * block), 0.5 + 0.004 * block, 48000.0);
            const double gain = level (random);
            for (int i = 0; i < n; ++i)
            {
                const auto at = (size_t) i;
                left[at] = gain * sample (random);
                right[at] = 0.3 * gain * sample (random);
                dryL[at] = gain * sample (random);
                dryR[at] = gain * sample (random);
                w.fractions[at] = (double) (i + 1) / n;
            }

            SubBlock& b = w.b;
            b.n = n;
            b.thr0 = -40.0 + 0.1 * block;
            b.thr1 = b.thr0 + 0.05;
            b.range0 = 12.0;
            b.range1 = 12.5;
            setWeights (b, c.weights);
            b.aDet = 0.02;
            b.aFull = 0.0004;
            b.aAtt = 0.04;
            b.aRel = 0.0003;
            b.link = 0.6;
            b.relative = c.relative;
            b.span = c.span;
            w.peakReduction = 0.0;
            w.peakDetector = -120.0;

            kernel (w);
            slide.settle();

            for (int i = 0; i < n; ++i)
                for (const double* row : { w.left, w.right, w.dryL, w.dryR })
                    out.numbers.push_back (row[i]);
            for (int k = 0; k < 2; ++k)
            {
                for (const auto& m : w.memories (k))
                    out.numbers.insert (out.numbers.end(), { m.x1, m.x2, m.y1, m.y2 });
                const auto& ch = channels[(size_t) k];
                out.numbers.insert (out.numbers.end(), { ch.band, ch.fullS, ch.full, ch.red });
            }
            out.numbers.insert (out.numbers.end(), { w.peakReduction, w.peakDetector });
        }
        return out;
    };

    const auto baseline = runWith (runBaseline);
    ASSERT_GT (baseline.numbers.size(), 1000u);
    for (const auto path : Engine::allPaths)
    {
        if (! Engine::canRun (path))
            continue;
        EXPECT_TRUE (runWith (kernelFor (path)) == baseline) << Engine::nameOf (path);
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, EveryPath,
                          testing::Values (Case { "RelativeHeld", true, 96, false },
                                           Case { "AbsoluteHeldLong", false, 480, false },
                                           Case { "RelativeNoHold", true, 0, false },
                                           Case { "SlidingDesign", true, 37, true },
                                           Case { "SplitBandAlone", true, 96, false, Weights::split },
                                           Case { "WidebandAlone", false, 96, true, Weights::wideband },
                                           Case { "BellAlone", true, 0, false, Weights::bell }),
                          [] (const testing::TestParamInfo<Case>& param) { return std::string (param.param.name); });

// The baseline path always runs; by default the widest path the processor runs is chosen.
TEST (Paths, BaselineAlwaysAndTheWidestChosen)
{
    EXPECT_TRUE (Engine::canRun (Engine::Path::baseline));
    auto widest = Engine::Path::baseline;
    for (const auto path : Engine::allPaths)
        if (Engine::canRun (path))
            widest = path;

    Engine engine;
    engine.prepare (48000.0, 512, 2);
    EXPECT_EQ (engine.path(), widest);

    engine.usePath (Engine::Path::baseline);
    engine.prepare (48000.0, 512, 2);
    EXPECT_EQ (engine.path(), Engine::Path::baseline);
}
} // namespace
} // namespace deess
