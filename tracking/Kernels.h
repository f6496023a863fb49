#pragma once
// The kernels the tracker runs: the vector ones, or their plain reference in the portable build.
#include "tracking/RunStatistics.h"
#include "tracking/ScalarKernels.h"
#include "tracking/VectorKernels.h"

namespace tracking {
#if defined(ONDRELL_PORTABLE_KERNELS)
namespace kernels = plain;
#else
namespace kernels = vec;
#endif
} // namespace tracking
