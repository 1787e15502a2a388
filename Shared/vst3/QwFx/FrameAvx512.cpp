// Built with AVX-512 (F, DQ, VL) enabled, contraction off; chosen at prepare where the processor has it.
#include "FrameLanes.h"

namespace qw::fx::frame
{
namespace
{
using Octet = double __attribute__ ((vector_size (64)));
using OctetFloats = float __attribute__ ((vector_size (32)));
} // namespace

Kernels avx512Kernels() noexcept
{
    return { cleanInputLanes<Octet, OctetFloats>, writeOutputLanes<Octet, OctetFloats> };
}
} // namespace qw::fx::frame
