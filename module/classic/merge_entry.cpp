// merge: the entries of another AI data file added to the table, with
// Python's lock released, under the engine's lock.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "engine/classic/tt.h"

#include "module/bindings.h"
#include "module/engine_call.h"
#include "persistence/ai_file.h"

namespace flipwise::module {

namespace {

// add_merge registers the type under this name and merge() looks it up by the same name. The
// qualified name given to PyErr_NewExceptionWithDoc spells it out again, so a rename has to touch
// both.
constexpr const char* DIFFERENT_KEYS = "DifferentKeysError";

// The outcome is kept in plain C++ locals while Python's lock is released. The messages and
// exceptions below need that lock, so they come after the inner block, where the destructor of
// EngineCall has taken it back.
std::size_t merge(const std::string& path) {
    LoadProblem why;
    std::size_t taken = 0;
    bool merged = false;
    {
        EngineCall call;
        merged = merge_bin(path, taken, &why);
    }
    if (merged) return taken;
    if (why.kind == LoadProblem::CANNOT_OPEN || why.kind == LoadProblem::READ_ERROR) {
        // PyErr_SetFromErrnoWithFilenameObject reads the global errno, so the value saved at the
        // failure is put back first. Python picks the subclass from it: ENOENT gives
        // FileNotFoundError.
        errno = why.os_errno;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, shown_path(path).ptr());
        throw py::error_already_set();
    }
    const std::string message = "AI data file " + py::repr(shown_path(path)).cast<std::string>() +
                                " was not merged (" + why.describe() + "); the table is unchanged";
    // DifferentKeysError derives from ValueError, so a caller that catches ValueError gets both
    // this case and the one below.
    if (why.kind == LoadProblem::OTHER_KEYS) {
        const py::object type = py::module_::import("flipwise._flipwise").attr(DIFFERENT_KEYS);
        PyErr_SetString(type.ptr(), message.c_str());
        throw py::error_already_set();
    }
    throw py::value_error(message);
}

void mark_table() {
    // The mark is part of the shared table's state, so setting it takes the engine's lock like a
    // search does.
    EngineCall call;
    tt.mark();
}

void save_changes(const std::string& path) {
    SaveResult result;
    {
        EngineCall call;
        result = save_bin(path, Durability::UNSYNCED, Entries::CHANGED_SINCE_MARK);
    }
    // pybind11 turns std::overflow_error into Python's OverflowError. This kind is handled here
    // because raise_save_error does nothing for it and would return as if the save had worked.
    if (result.kind == SaveResult::TOO_MANY_ENTRIES)
        throw std::overflow_error("more changed entries than an AI data file holds");
    raise_save_error(result, path);
}

}  // namespace

void add_merge(py::module_& m) {
    PyObject* type = PyErr_NewExceptionWithDoc(
        "flipwise._flipwise.DifferentKeysError",
        "An AI data file whose Zobrist keys differ from the table's: its entries are keyed "
        "for other positions, so it cannot be merged.",
        PyExc_ValueError, nullptr);
    if (!type) throw py::error_already_set();
    // PyErr_NewExceptionWithDoc returns a new reference; stealing it hands over that one reference
    // without adding another.
    m.add_object(DIFFERENT_KEYS, py::reinterpret_steal<py::object>(type));

    m.def("merge", &merge,
          "Add the entries of the AI data file at path to the table; the number taken.\n\n"
          "Where both hold an entry for a position, the one from the deeper search wins "
          "(on a tie, the table's), so a merge never makes the table worse. The file is "
          "checked whole before the table changes: one whose Zobrist keys differ from the "
          "table's raises DifferentKeysError, one that init would not load ValueError, one "
          "that cannot be read OSError, and each leaves the table as it was.");
    m.def("mark_table", &mark_table,
          "Remember the table as it is now, for save_changes (each entry's depth).");
    m.def("save_changes", &save_changes,
          "Save only the entries stored since mark_table() or replaced since by a deeper "
          "search: what a merge into a table holding the marked state would take. Does not "
          "wait for the disk (a scratch file).");
}

}  // namespace flipwise::module
