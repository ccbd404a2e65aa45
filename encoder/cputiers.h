// cputiers: the instruction-set tiers that a kernel table is filled for, as a
// list per architecture, and which of them this CPU runs.
//
// A table (the encoder's TKernels, or any other set of kernels) is filled as
// x264 fills its function tables: from a list of steps, one per tier, each
// adding or replacing the entries that tier has. FillTable runs the steps of
// every tier of this architecture's list up to the one asked for, lowest
// first, so a tier never needs to know which tiers lie below it. A step for a
// tier of another architecture is never compiled in: its list leaves it out.
//
// Nothing here holds state: a table belongs to whoever fills it.
#pragma once

#include <cstddef>
#include <span>

// This build's architecture, for the steps of the tables.
#if defined(__x86_64__) || defined(_M_X64)
#define MSV_X86 1
#endif
#if defined(__aarch64__)
#define MSV_ARM64 1
#endif

namespace Fast {

// Every tier of every architecture. Only the ones in Tiers() exist in a build.
enum class TIsa { Portable, Sse2, Sse41, Avx2, Neon };

const char* IsaName(TIsa isa);
// This build's architecture's tiers, lowest first, each running on every CPU
// that runs the one after it; Portable (plain C++) always comes first.
//   x86-64:  Portable, Sse2, Sse41, Avx2
//   aarch64: Portable, Neon
//   other:   Portable
std::span<const TIsa> Tiers();
// True when isa is one of Tiers() and this CPU has it.
bool IsaSupported(TIsa isa);
// The highest of Tiers() that this CPU has.
TIsa BestIsa();
// isa's place in Tiers(), or -1 when this architecture has no such tier.
int TierRank(TIsa isa);

// One step of a table's fill: the entries that Isa adds or replaces.
template <class TTable>
struct TTierStep {
    TIsa Isa;
    void (*Fill)(TTable& table);
};

// Fills table as for a CPU with every tier of Tiers() up to isa: each step
// whose tier ranks at or below isa's, in the order of the steps (which list
// the tiers lowest first, the Portable step first). A tier of another
// architecture gets the Portable steps only.
template <class TTable, std::size_t N>
void FillTable(TIsa isa, TTable& table, const TTierStep<TTable> (&steps)[N]) {
    const int rank = TierRank(isa);
    for (const TTierStep<TTable>& step : steps)
        if (step.Isa == TIsa::Portable || (rank >= 0 && TierRank(step.Isa) <= rank)) step.Fill(table);
}

}  // namespace Fast
