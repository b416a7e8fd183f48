// The import-time interpreter version check, fed chosen version strings.
//
// The test executable defines Py_GetVersion itself, which takes precedence
// over the interpreter library's for the module code linked in here.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>

namespace py = pybind11;

extern "C" PyObject* PyInit__flipwise();

namespace {
// While null, Py_GetVersion below reports the real version; import_under sets it just for the init
// call.
const char* g_version_override = nullptr;
}

extern "C" const char* Py_GetVersion() {
    if (g_version_override) return g_version_override;
    using Fn = const char* (*)();
    // RTLD_NEXT looks past this executable's own definition to the next one in search order; a
    // plain lookup could find this function again and recurse. The static keeps the lookup to one
    // run.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "Py_GetVersion"));
    return real ? real() : PY_VERSION;
}

namespace {

struct Outcome {
    bool accepted;
    std::string message;
};

// A null return from the init function means a pending Python error; error_already_set takes it
// over and clears it, so the next case starts without one.
Outcome import_under(const char* version) {
    g_version_override = version;
    PyObject* def = PyInit__flipwise();
    g_version_override = nullptr;
    if (def) return {true, {}};
    py::error_already_set err;
    EXPECT_TRUE(err.matches(PyExc_ImportError));
    return {false, py::str(err.value()).cast<std::string>()};
}

TEST(VersionCheck, AcceptsOnlyTheBuildMinorVersion) {
    // Must outlive each import_under call, which creates and reads Python objects.
    py::scoped_interpreter interpreter;
    const std::string built = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
    // For a 3.14 build this is 3.13.
    const std::string other_minor = std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION - 1);
    struct Case {
        std::string version;
        bool accepted;
    };
    const Case cases[] = {
        {built + ".0", true},
        {built + ".2", true},
        {built, true},
        {built + " (main, Oct  7 2025)", true},
        {other_minor + ".1", false},
        {built + "0.0", false},  // 3.140 is not 3.14
        {"4.0.0", false},
    };
    for (const Case& c : cases) {
        const Outcome o = import_under(c.version.c_str());
        EXPECT_EQ(o.accepted, c.accepted) << c.version;
        if (!c.accepted) {
            EXPECT_EQ(o.message, "Python version mismatch: module was compiled for Python " + built +
                                     ", but the interpreter version is incompatible: " + c.version + ".");
        }
    }
}

}  // namespace
