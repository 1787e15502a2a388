// Built with AVX-512 (F, DQ, VL) enabled, contraction off; chosen at prepare where the processor has it.
#include "KernelLoop.h"

namespace deess
{
namespace
{
using Octet = double __attribute__ ((vector_size (64)));
}

void runAvx512 (Work& work) noexcept
{
    kernel::runLanes<Octet> (work);
}
} // namespace deess
