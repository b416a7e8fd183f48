/*
 * Asks the processor which instruction sets it has, so that a search copy is entered only where
 * its instructions can run.
 */
#include "engine/core/kernel.h"

#include <stdexcept>

namespace flipwise {

bool kernel_supported(SearchKernel kernel) {
    switch (kernel) {
        case SearchKernel::GENERIC: return true;
        case SearchKernel::POPCNT: return __builtin_cpu_supports("popcnt");
        case SearchKernel::AVX2:
            // All three are needed: the Avx2 node is compiled for avx2, bmi and popcnt together.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                   __builtin_cpu_supports("popcnt");
    }
    return false;
}

SearchKernel best_kernel() {
    // Tried from most to least demanding; the static keeps the first answer for later calls.
    static const SearchKernel best = kernel_supported(SearchKernel::AVX2)     ? SearchKernel::AVX2
                                     : kernel_supported(SearchKernel::POPCNT) ? SearchKernel::POPCNT
                                                                              : SearchKernel::GENERIC;
    return best;
}

void require_kernel(SearchKernel kernel) {
    if (!kernel_supported(kernel)) throw std::invalid_argument("search kernel not supported here");
}

}  // namespace flipwise
