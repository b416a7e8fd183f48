// The pattern evaluation's weights (engine/player/): loaded from a weights
// file's bytes, and what the player's search judges positions by.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/player/evaluator.h"
#include "engine/player/patterns.h"
#include "engine/player/weights_file.h"
#include "module/bindings.h"

namespace flipwise::module {

namespace {

// Python's PatternWeights: a weights file's evaluation with its probcut lines.
using PatternWeightsPtr = std::shared_ptr<player::WeightsFile>;

PatternWeightsPtr weights_from(const py::bytes& data) {
    const std::string_view view(data);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(view.data()), view.size());
    try {
        return std::make_shared<player::WeightsFile>(player::read_weights_file(bytes));
    } catch (const player::WeightsFileError& e) {
        throw py::value_error(e.what());
    }
}

std::vector<double> play_evaluate(const std::vector<Bits>& own, const std::vector<Bits>& opp,
                                  const py::object& weights) {
    if (own.size() != opp.size()) throw py::value_error("own and opp must be as long as each other");
    const ChosenEvaluator chosen = evaluator_of(weights);
    const player::Evaluator& evaluate = chosen.evaluate;
    std::vector<double> out(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (own[i] & opp[i]) throw py::value_error("a square holds both colours");
        out[i] = evaluate(own[i], opp[i]);
    }
    return out;
}

}  // namespace

py::object weights_or_shipped(const py::object& weights) {
    // The shipped file is read once, on first use.
    return weights.is_none() ? py::module_::import("flipwise.weights").attr("shipped_weights")() : weights;
}

ChosenEvaluator evaluator_of(const py::object& weights) {
    const py::object chosen = weights_or_shipped(weights);
    if (py::isinstance<player::WeightsFile>(chosen)) {
        const auto& file = chosen.cast<const player::WeightsFile&>();
        return {chosen, file.evaluation, file.probcut ? &*file.probcut : nullptr};
    }
    throw py::type_error("weights must be PatternWeights");
}

void add_player_weights(py::module_& m) {
    py::class_<player::WeightsFile, PatternWeightsPtr>(
        m, "PatternWeights",
        "The player's pattern evaluation, from the bytes of a weights file (tools/train_eval writes them).")
        .def(py::init(&weights_from), py::arg("data"),
             "Raises ValueError saying what is wrong with a truncated, damaged or foreign file.")
        .def_property_readonly("stages", [](const player::WeightsFile& w) { return w.evaluation.stages(); })
        .def_property_readonly("stage_width", [](const player::WeightsFile& w) { return w.evaluation.stage_width(); })
        .def_property_readonly("scale", [](const player::WeightsFile& w) { return w.evaluation.scale(); })
        .def_property_readonly(
            "probcut",
            [](const player::WeightsFile& w) {
                std::vector<std::pair<int, int>> pairs;
                if (w.probcut)
                    for (const auto& p : w.probcut->pairs()) pairs.emplace_back(p.depth, p.shallow);
                return pairs;
            },
            "The depths the file's probcut lines serve, (depth, shallow depth) each; empty without.");
    m.def("play_evaluate", &play_evaluate, py::arg("own"), py::arg("opp"), py::arg("weights") = py::none(),
          "The player's static evaluation of each position (own to move, the two sides' discs as "
          "64-bit masks), in discs: by `weights` (PatternWeights; None: the weights that ship with flipwise).");
}

}  // namespace flipwise::module
