#pragma once
// The code paths of the pixel kernels (the jitter warp, the layer blend):
// the x86-64 baseline, and AVX2 where the processor has it. Instructions
// beyond the baseline run only after the run-time check says the processor
// has them; Auto picks the best path it runs, tests and benchmarks pin each.

enum class SimdKernel { Auto, Baseline, Avx2 };

// GCC's and Clang's target attribute and CPU check on x86-64 build the AVX2
// paths; elsewhere the baseline code runs alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QL_HAVE_AVX2_KERNELS 1
#else
#define QL_HAVE_AVX2_KERNELS 0
#endif

bool simdKernelSupported(SimdKernel kernel);
// Whether `kernel` means the AVX2 path here: asked for, or Auto on a
// processor that has it.
bool useAvx2Kernel(SimdKernel kernel);
