/*
 * Decides whether the AVX2 or the baseline pixel code runs.
 */
#include "canvas/SimdKernel.h"

bool simdKernelSupported(SimdKernel kernel)
{
    switch (kernel) {
    case SimdKernel::Auto:
    case SimdKernel::Baseline:
        return true;
    case SimdKernel::Avx2:
        // Asked as Auto so that the processor check decides.
        return useAvx2Kernel(SimdKernel::Auto);
    }
    return false;
}

bool useAvx2Kernel(SimdKernel kernel)
{
#if QL_HAVE_AVX2_KERNELS
    // Static, so the processor is queried once and later calls reuse the answer.
    static const bool available = __builtin_cpu_supports("avx2");
    return kernel == SimdKernel::Avx2 || (kernel == SimdKernel::Auto && available);
#else
    (void)kernel;
    return false;
#endif
}
