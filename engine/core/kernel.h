// The instruction sets a search is compiled for, chosen once per process.
//
// A search writes its node procedure once, as a template over a kernel K
// (K::Mobility::of for legal-move squares, K::flips_of for the discs a move
// turns, K::node to recurse), and gets one copy per instruction set: each
// copy inlines everything below its node procedure, so each has its own
// popcount and mobility code. All copies give the same answers.
#pragma once

#include <utility>

#include "engine/core/bitboard.h"
#include "engine/core/mobility_avx2.h"

namespace flipwise {

enum class SearchKernel { GENERIC, POPCNT, AVX2 };
bool kernel_supported(SearchKernel kernel);
// The best kernel the processor has.
SearchKernel best_kernel();
// std::invalid_argument unless the processor has `kernel`.
void require_kernel(SearchKernel kernel);

namespace kernel {

// `Search::node<K>(...)` is the search's node procedure, of type
// Search::Signature; K::node(...) calls it through the copy compiled for K's
// instruction set, the recursion point that keeps each copy on its own
// instructions. (One signature, so that each copy is one function.)
template <class Search, class Signature = typename Search::Signature>
struct Generic;
template <class Search, class R, class... P>
struct Generic<Search, R(P...)> {
    using Mobility = ScalarMobility;
    FLIPWISE_INLINE static Bits flips_of(int sq, Bits own, Bits opp) { return flipwise::flips_of(sq, own, opp); }
    static R node(P... args);
};

template <class Search, class Signature = typename Search::Signature>
struct Popcnt;
template <class Search, class R, class... P>
struct Popcnt<Search, R(P...)> : Generic<Search> {
    [[gnu::target("popcnt")]] static R node(P... args);
};

template <class Search, class Signature = typename Search::Signature>
struct Avx2;
template <class Search, class R, class... P>
struct Avx2<Search, R(P...)> {
    using Mobility = avx2::Mobility;
    [[gnu::target("avx2")]] static inline Bits flips_of(int sq, Bits own, Bits opp) {
        return avx2::flips_of(sq, own, opp);
    }
    [[gnu::target("avx2,bmi,popcnt"), gnu::flatten]] static R node(P... args);
};

// Defined outside the classes, like any function the compiler may or may not
// inline: not declared inline, so recursion is not unrolled into itself.
template <class Search, class R, class... P>
R Generic<Search, R(P...)>::node(P... args) {
    return Search::template node<Generic>(std::forward<P>(args)...);
}
template <class Search, class R, class... P>
R Popcnt<Search, R(P...)>::node(P... args) {
    return Search::template node<Popcnt>(std::forward<P>(args)...);
}
template <class Search, class R, class... P>
R Avx2<Search, R(P...)>::node(P... args) {
    return Search::template node<Avx2>(std::forward<P>(args)...);
}

}  // namespace kernel

// run.template operator()<K>() for the copy of `Search` compiled for
// `kernel`, which the processor must have (std::invalid_argument).
template <class Search, class Run>
decltype(auto) with_kernel(SearchKernel kernel, Run&& run) {
    require_kernel(kernel);
    switch (kernel) {
        case SearchKernel::POPCNT: return run.template operator()<kernel::Popcnt<Search>>();
        case SearchKernel::AVX2: return run.template operator()<kernel::Avx2<Search>>();
        case SearchKernel::GENERIC: break;
    }
    return run.template operator()<kernel::Generic<Search>>();
}

}  // namespace flipwise
