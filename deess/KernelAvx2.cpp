// Built with AVX2 and FMA enabled, contraction off; chosen at prepare where the processor has them.
#include "KernelLoop.h"

namespace deess
{
void runAvx2 (Work& work) noexcept
{
    kernel::runLanes<kernel::Quad> (work);
}
} // namespace deess
