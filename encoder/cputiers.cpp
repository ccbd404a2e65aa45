#include "cputiers.h"

namespace Fast {

namespace {

#if MSV_X86
constexpr TIsa TierList[] = {TIsa::Portable, TIsa::Sse2, TIsa::Sse41, TIsa::Avx2};
#elif MSV_ARM64
constexpr TIsa TierList[] = {TIsa::Portable, TIsa::Neon};
#else
constexpr TIsa TierList[] = {TIsa::Portable};
#endif

// Whether the CPU runs a tier of this architecture's list.
bool CpuHas(TIsa isa) {
#if MSV_X86
    // May run from a static constructor, before the library's own.
    __builtin_cpu_init();
    switch (isa) {
        case TIsa::Sse41: return __builtin_cpu_supports("sse4.1");
        case TIsa::Avx2: return __builtin_cpu_supports("avx2");
        default: return true;  // SSE2 is part of x86-64
    }
#else
    // Every aarch64 CPU has NEON.
    (void)isa;
    return true;
#endif
}

}  // namespace

const char* IsaName(TIsa isa) {
    switch (isa) {
        case TIsa::Portable: return "portable";
        case TIsa::Sse2: return "sse2";
        case TIsa::Sse41: return "sse4.1";
        case TIsa::Avx2: return "avx2";
        case TIsa::Neon: return "neon";
    }
    return "?";
}

std::span<const TIsa> Tiers() { return TierList; }

int TierRank(TIsa isa) {
    for (std::size_t i = 0; i < std::size(TierList); ++i)
        if (TierList[i] == isa) return static_cast<int>(i);
    return -1;
}

bool IsaSupported(TIsa isa) { return TierRank(isa) >= 0 && CpuHas(isa); }

TIsa BestIsa() {
    // A tier's CPUs run every tier below it, so the first one missing ends the climb.
    TIsa best = TIsa::Portable;
    for (TIsa isa : TierList) {
        if (!CpuHas(isa)) break;
        best = isa;
    }
    return best;
}

}  // namespace Fast
