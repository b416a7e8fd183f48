// The table's size, and pruning it to the deepest entries.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "engine/classic/tt.h"
#include "module/bindings.h"
#include "module/engine_call.h"
#include "persistence/ai_file.h"
#include "persistence/file_budget.h"

namespace flipwise::module {

namespace {

// Even this read takes the engine's lock, so it waits while another thread searches the table.
std::size_t table_size() {
    EngineCall call;
    return tt.size();
}

// The depth bound is applied first and the size bound then works on what is left; the result is
// the sum of both removals. With neither given, nothing is removed and 0 is returned.
std::size_t prune(std::optional<std::int64_t> min_depth, std::optional<std::uint64_t> max_bytes) {
    // Checked before the engine call, so a refused max_bytes leaves the table whole even when
    // min_depth was given too. Exactly HEADER_BYTES is accepted.
    if (max_bytes && *max_bytes < HEADER_BYTES)
        throw py::value_error("max_bytes must be at least " + std::to_string(HEADER_BYTES) +
                              " (an AI data file's header), got " + std::to_string(*max_bytes));
    EngineCall call;
    std::size_t removed = 0;
    if (min_depth) {
        // Depths are 32-bit: beyond that range every entry, or none, is below.
        constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
        // A min_depth of 2147483648 is above every possible depth, so the whole table goes; its
        // size is read before clear, which would leave 0 to report. At -2147483648 or lower no
        // depth can be below it, so neither branch runs. Anything between fits in 32 bits, and the
        // cast keeps its value.
        if (*min_depth > highest) {
            removed = tt.size();
            tt.clear();
        } else if (*min_depth > lowest) {
            removed = tt.remove_below(static_cast<std::int32_t>(*min_depth));
        }
    }
    if (max_bytes) removed += prune_to_fit(*max_bytes);
    return removed;
}

}  // namespace

void add_table(py::module_& m) {
    m.def("table_size", &table_size, "The number of entries in the table.");
    m.def("prune", &prune, py::kw_only(), py::arg("min_depth") = py::none(),
          py::arg("max_bytes") = py::none(),
          "Remove the table's entries from shallow searches; the number removed.\n\n"
          "min_depth drops every entry searched less deep; max_bytes keeps the entries of "
          "the deepest searches, whole depths at a time, whose AI data file fits in that "
          "many bytes. Depths rank as the search uses them: an entry answers probes of its "
          "depth and below, so entries searched to the end (-1 and below) rank lowest.");
}

}  // namespace flipwise::module
