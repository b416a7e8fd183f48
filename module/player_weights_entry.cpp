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

// The weights read where `data` holds them (bytes, or a mapped file: the
// networks' rows are most of a file, and a mapping's pages are shared between
// processes), `data` held while they are: a buffer exported cannot be closed
// or resized under them.
struct HeldBuffer {
    py::buffer_info info;
    explicit HeldBuffer(py::buffer_info i) : info(std::move(i)) {}
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        // The last search to let go of the weights may not hold the GIL.
        const py::gil_scoped_acquire gil;
        const py::buffer_info released = std::move(info);
    }
};

PatternWeightsPtr weights_from(const py::buffer& data) {
    auto held = std::make_shared<const HeldBuffer>(data.request());
    const py::buffer_info& view = held->info;
    if (view.ndim != 1 || view.itemsize != 1 || view.strides[0] != 1)
        throw py::type_error("the weights file's bytes must be a contiguous buffer of bytes");
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(view.ptr),
                                              static_cast<std::size_t>(view.size));
    try {
        return std::make_shared<player::WeightsFile>(player::read_weights_file(bytes, std::move(held)));
    } catch (const player::WeightsFileError& e) {
        throw py::value_error(e.what());
    }
}

std::vector<double> play_evaluate(const std::vector<Bits>& own, const std::vector<Bits>& opp,
                                  const py::object& weights) {
    // Checked before the loop, which indexes `opp` by the length of `own`.
    if (own.size() != opp.size()) throw py::value_error("own and opp must be as long as each other");
    // Resolved once for the whole batch, and before the first position, so unsuitable weights
    // raise even when both lists are empty. `evaluate` below refers into this local, which must
    // therefore outlive the loop.
    const ChosenEvaluator chosen = evaluator_of(weights);
    const player::Evaluator& evaluate = chosen.evaluate;
    std::vector<double> out(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        // Masks 0b0110 and 0b0100 share bit 0b0100, so that pair is refused. The exception drops
        // the results already computed for earlier positions.
        if (own[i] & opp[i]) throw py::value_error("a square holds both colours");
        out[i] = evaluate(own[i], opp[i]);
    }
    return out;
}

}  // namespace

// Anything but None passes through unchecked; callers test the type themselves. Needs Python's
// lock, since None leads to an import and a Python call.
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
        "The player's pattern evaluation, from the bytes of a weights file (tools/train_eval writes them): "
        "bytes or a buffer such as a mapped file, read in place and held while the weights are.")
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
