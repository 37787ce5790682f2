#pragma once

#include "platform/core/Result.h"

#include <optional>
#include <string>
#include <vector>

namespace vb {

class PythonValue;

// A reference to an object of the embedded interpreter. An empty PythonObject refers to nothing (it is not None).
//
// Thread contract: may be used, copied and destroyed on any thread; every operation takes the interpreter lock
// (GIL) for its duration, so calls from several threads run one at a time inside the interpreter (programs the
// module runs and waits for let the others in). A failing operation prints the Python error as diagnostics and
// gives nullopt; no Python error ever escapes as a crash or an exit.
class PythonObject final {
public:
    PythonObject() = default;
    PythonObject(const PythonObject& other);
    PythonObject(PythonObject&& other) noexcept;
    PythonObject& operator=(const PythonObject& other);
    PythonObject& operator=(PythonObject&& other) noexcept;
    ~PythonObject();

    [[nodiscard]] bool isEmpty() const { return m_object == nullptr; }
    [[nodiscard]] bool isNone() const;

    [[nodiscard]] std::optional<PythonObject> attribute(const std::string& name) const;
    // Calls the object with positional arguments.
    [[nodiscard]] std::optional<PythonObject> call(const std::vector<PythonValue>& args) const;
    // Calls the attribute `name` of the object with positional arguments.
    [[nodiscard]] std::optional<PythonObject> callMethod(
        const std::string& name, const std::vector<PythonValue>& args) const;

    // The UTF-8 texts of a list whose items are all texts; nullopt for anything else.
    [[nodiscard]] std::optional<std::vector<std::string>> toStringList() const;
    [[nodiscard]] std::optional<std::string> toString() const;
    [[nodiscard]] std::optional<long long> toInteger() const;
    // A list of integers; nullopt for anything else (also a list holding something else).
    [[nodiscard]] std::optional<std::vector<long long>> toIntegerList() const;

private:
    friend class PythonInterpreter;
    friend class PythonValue;
    static PythonObject adopt(void* newReference);
    void* m_object = nullptr; // a strong reference to a PyObject
};

// An argument of a call: None, a Boolean, a number, a text (UTF-8; bytes that are not UTF-8 travel as the
// interpreter's surrogate escapes, so file paths come back to the same bytes) or an object.
class PythonValue final {
public:
    static PythonValue none() { return PythonValue(); }
    PythonValue(bool v)
        : m_kind(Kind::boolean)
        , m_integer(v)
    {
    }
    PythonValue(int v)
        : m_kind(Kind::integer)
        , m_integer(v)
    {
    }
    PythonValue(long v)
        : m_kind(Kind::integer)
        , m_integer(v)
    {
    }
    PythonValue(long long v)
        : m_kind(Kind::integer)
        , m_integer(v)
    {
    }
    PythonValue(double v)
        : m_kind(Kind::real)
        , m_real(v)
    {
    }
    PythonValue(std::string v)
        : m_kind(Kind::text)
        , m_text(std::move(v))
    {
    }
    PythonValue(const char* v)
        : m_kind(Kind::text)
        , m_text(v)
    {
    }
    PythonValue(PythonObject v)
        : m_kind(Kind::object)
        , m_object(std::move(v))
    {
    }

private:
    friend class PythonObject;
    enum class Kind { none, boolean, integer, real, text, object };
    PythonValue() = default;
    // A new reference to the value as an interpreter object; called with the GIL held.
    void* toPython() const;

    Kind m_kind = Kind::none;
    long long m_integer = 0;
    double m_real = 0;
    std::string m_text;
    PythonObject m_object;
};

// Where the interpreter's standard library lies: the "python-stdlib" resource folder beside the executable, whose
// entries link to the system's Python 3.11 standard library, with its "lib-dynload" subfolder; the application's
// own modules lie in it too.
struct PythonResourcePaths {
    std::string stdlibPath; // ".../python-stdlib"
    std::string dynloadPath; // ".../python-stdlib/lib-dynload"

    // The value PYTHONHOME takes: the stdlib path.
    [[nodiscard]] std::string home() const { return stdlibPath; }
    // The value PYTHONPATH takes: the stdlib path, ":", the dynload path.
    [[nodiscard]] std::string path() const { return stdlibPath + ":" + dynloadPath; }
};

// The one embedded CPython 3.11 interpreter of the process, started once and never stopped.
//
// Thread contract: every function may be called from any thread. start() runs at most once (later calls return its
// first result). After start() no thread holds the GIL; PythonObject operations take it as needed.
class PythonInterpreter final {
public:
    // The resource folders beside the running executable, never looked up from the current directory; nullopt
    // when either folder is missing.
    [[nodiscard]] static std::optional<PythonResourcePaths> locateResources();
    // The same lookup beside another folder (for tests and the install step).
    [[nodiscard]] static std::optional<PythonResourcePaths> locateResources(const std::string& applicationDir);

    // Whether the folder can serve as the standard library; fails with what it lacks (the "encodings" package, the
    // "os" module, "lib-dynload").
    [[nodiscard]] static Result<void> checkStandardLibrary(const PythonResourcePaths& paths);

    // Sets PYTHONHOME and PYTHONPATH (overwriting), starts the interpreter, appends the stdlib path to sys.path
    // once more and releases the GIL. The standard library is checked first: a broken install prints a diagnostic
    // and returns false instead of letting the interpreter abort the process. The interpreter installs no signal
    // handlers.
    static bool start(const PythonResourcePaths& paths);

    [[nodiscard]] static bool isRunning();

    // Imports a module by name; nullopt (with the Python error printed) when the import fails or the interpreter
    // is not running.
    [[nodiscard]] static std::optional<PythonObject> importModule(const std::string& name);
};

} // namespace vb
