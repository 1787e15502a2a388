/*
 * Instantiates the shared lane templates for two doubles at a time and hands them out as function
 * pointers.
 */
#include "FrameLanes.h"

namespace qw::fx::frame
{
namespace
{
using Pair = double __attribute__ ((vector_size (16)));
using PairFloats = float __attribute__ ((vector_size (8)));
} // namespace

Kernels baselineKernels() noexcept
{
    return { cleanInputLanes<Pair, PairFloats>, writeOutputLanes<Pair, PairFloats> };
}
} // namespace qw::fx::frame
