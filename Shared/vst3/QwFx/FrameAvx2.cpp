// Built with AVX2 and FMA enabled, contraction off; chosen at prepare where the processor has them.
#include "FrameLanes.h"

namespace qw::fx::frame
{
namespace
{
using Quad = double __attribute__ ((vector_size (32)));
using QuadFloats = float __attribute__ ((vector_size (16)));
} // namespace

Kernels avx2Kernels() noexcept
{
    return { cleanInputLanes<Quad, QuadFloats>, writeOutputLanes<Quad, QuadFloats> };
}
} // namespace qw::fx::frame
