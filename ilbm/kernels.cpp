#include "ilbm/kernels.h"

#include <atomic>

namespace ilbm {
namespace {

// -1 until the first kernel call looks at the processor. Racing threads
// detect the same answer, so a plain store is enough.
std::atomic<int32_t> chosenSet{-1};

KernelSet bestAvailable() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return KernelSet::avx2;
    if (__builtin_cpu_supports("sse2")) return KernelSet::sse2;
#endif
    return KernelSet::plain;
}

}  // namespace

KernelSet activeKernelSet() {
    int32_t set = chosenSet.load(std::memory_order_relaxed);
    if (set < 0) {
        set = int32_t(bestAvailable());
        chosenSet.store(set, std::memory_order_relaxed);
    }
    return KernelSet(set);
}

KernelSet selectKernelSet(KernelSet wanted) {
    const KernelSet best = bestAvailable();
    const KernelSet set = int32_t(wanted) < int32_t(best) ? wanted : best;
    chosenSet.store(int32_t(set), std::memory_order_relaxed);
    return set;
}

}  // namespace ilbm
