// init and save: the AI data file, loaded and stored with Python's lock
// released, under the engine's lock. save waits for the disk; save_unsynced,
// for scratch files, does not.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/classic/tt.h"
#include "engine/classic/zobrist.h"
#include "module/bindings.h"
#include "module/engine_call.h"
#include "persistence/ai_file.h"

namespace flipwise::module {

py::str shown_path(const std::string& path) {
    PyObject* s = PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()),
                                       "surrogateescape");
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

std::pair<std::optional<std::string>, std::uint64_t> load_checked(const std::string& path) {
    LoadProblem why;
    {
        EngineCall call;
        if (load_bin(path, &why)) return {std::nullopt, why.trailing};
        // Start afresh, so that nothing a refused file left half-read survives.
        init_zobrist_random();
        tt.clear();
    }
    // A missing file is the normal first run; anything else the caller should hear about.
    if (why.kind == LoadProblem::CANNOT_OPEN && why.os_errno == ENOENT) return {std::nullopt, 0};
    return {"AI data file " + py::repr(shown_path(path)).cast<std::string>() + " was not loaded (" +
                why.describe() + "); starting with fresh keys and an empty table",
            0};
}

void init(const std::string& path) {
    const auto problem = load_checked(path).first;
    if (problem && PyErr_WarnEx(PyExc_RuntimeWarning, problem->c_str(), 1) != 0)
        throw py::error_already_set();
}

namespace {

void save_with(const std::string& path, Durability durability) {
    SaveResult result;
    std::size_t entries = 0;
    {
        EngineCall call;
        result = save_bin(path, durability);
        entries = tt.size();
    }
    if (result.kind == SaveResult::TOO_MANY_ENTRIES)
        throw std::overflow_error("the table has " + std::to_string(entries) +
                                  " entries; an AI data file holds at most 4294967295");
    raise_save_error(result, path);
}

}  // namespace

void raise_save_error(const SaveResult& result, const std::string& path) {
    if (result.kind == SaveResult::NOT_REGULAR) {
        const py::object error = py::reinterpret_borrow<py::object>(PyExc_OSError)(
            EINVAL, "not a regular file, so not replaced", shown_path(path));
        PyErr_SetObject(PyExc_OSError, error.ptr());
        throw py::error_already_set();
    }
    if (result.kind == SaveResult::OS_ERROR) {
        errno = result.os_errno;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, shown_path(path).ptr());
        throw py::error_already_set();
    }
}

void save(const std::string& path) { save_with(path, Durability::SYNCED); }

void save_unsynced(const std::string& path) { save_with(path, Durability::UNSYNCED); }

}  // namespace flipwise::module
