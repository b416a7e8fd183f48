// What every node of a solve reaches: the solve's table and its control.
#pragma once

#include "engine/core/search_control.h"
#include "engine/solver/table.h"

namespace flipwise::solver {

// Beyond any score: a window of (-INF, INF) is the full window. (Disc
// differences: the classic search's infinity is a double, the player's is
// in hundredths of a disc.)
inline constexpr int INF = 65;

struct Context {
    Table& table;
    SearchControl& control;
};

}  // namespace flipwise::solver
