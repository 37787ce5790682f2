// Python.h must come before any system header (it sets feature macros the C library reads).
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "platform/python/PythonInterpreter.h"

#include "platform/core/Diagnostic.h"

#include <QCoreApplication>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <stdlib.h>

namespace vb {

namespace {

// The function-local static is built on first call, so start() can lock it whatever the order of
// static initialisation.
std::mutex& startMutex()
{
    static std::mutex m;
    return m;
}

// Set only after start() has released the GIL. Gil reads it to decide whether any interpreter call
// may be made at all.
std::atomic<bool> running{ false };
// Stays empty until the first start. It is set to false before any attempt, so a failed start is
// never retried.
std::optional<bool> startResult; // guarded by startMutex()

// Holds the GIL for one scope; a no-op when the interpreter is not running.
class Gil final {
public:
    // PyGILState_Ensure also works on threads the interpreter has never seen, so any thread may
    // use a PythonObject.
    Gil()
        : m_held(running.load())
    {
        if (m_held) {
            m_state = PyGILState_Ensure();
        }
    }
    ~Gil()
    {
        if (m_held) {
            PyGILState_Release(m_state);
        }
    }
    Gil(const Gil&) = delete;
    Gil& operator=(const Gil&) = delete;
    [[nodiscard]] bool held() const { return m_held; }

private:
    bool m_held;
    PyGILState_STATE m_state{};
};

PyObject* object(void* p)
{
    return static_cast<PyObject*>(p);
}

std::string textOf(PyObject* o)
{
    if (!o) {
        return {};
    }
    // PyObject_Str may raise. The error is cleared so it cannot be mistaken for a failure of a
    // later call.
    PyObject* s = PyObject_Str(o);
    if (!s) {
        PyErr_Clear();
        return "<unprintable>";
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s, &size);
    std::string out = utf8 ? std::string(utf8, static_cast<size_t>(size)) : "<unprintable>";
    if (!utf8) {
        PyErr_Clear();
    }
    Py_DECREF(s);
    return out;
}

// Prints the pending Python error with its traceback, one diagnostic per line, and clears it. Unlike PyErr_Print
// this never exits the process, not even for SystemExit.
void reportError(const std::string& context)
{
    if (!PyErr_Occurred()) {
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching moves the error out of the thread's indicator. Normalizing turns a raw value into
    // an exception instance, as format_exception expects.
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text;
    if (PyObject* module = PyImport_ImportModule("traceback")) {
        PyObject* lines = PyObject_CallMethod(module, "format_exception", "OOO", type ? type : Py_None,
            value ? value : Py_None, traceback ? traceback : Py_None);
        if (lines && PyList_Check(lines)) {
            for (Py_ssize_t i = 0; i < PyList_Size(lines); ++i) {
                // Each list item is a string that usually ends in a newline and may hold several
                // lines. They are joined here and split again below.
                text += textOf(PyList_GetItem(lines, i));
            }
        }
        Py_XDECREF(lines);
        Py_DECREF(module);
    }
    // This is the fallback when traceback formatting failed, for example "<class 'ValueError'>:
    // bad". PyErr_Clear drops the error raised while formatting.
    if (text.empty()) {
        PyErr_Clear();
        text = textOf(type) + ": " + textOf(value);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyErr_Clear();

    diagnostic("Python error " + context + ":");
    size_t start = 0;
    // For "a\n\nb" the first line "a" is printed, the empty middle line is skipped, and the last
    // line "b" ends at the text's size.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            diagnostic(std::string_view(text).substr(start, end - start));
        }
        start = end + 1;
    }
}

std::string applicationDirectory()
{
    // applicationDirPath needs a QCoreApplication. Without one, the directory comes from the
    // /proc/self/exe link.
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationDirPath().toStdString();
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty result makes locateResources return nullopt.
    return ec ? std::string() : exe.parent_path().string();
}

bool isDirectory(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool isFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// ---- PythonObject ----

PythonObject PythonObject::adopt(void* newReference)
{
    // Takes ownership without raising the count, so callers must pass a new reference only.
    PythonObject o;
    o.m_object = newReference;
    return o;
}

PythonObject::PythonObject(const PythonObject& other)
{
    // The count can only be raised with the GIL held. When the interpreter is not running, the
    // copy stays empty instead of sharing an uncounted pointer.
    if (other.m_object) {
        Gil gil;
        if (gil.held()) {
            Py_INCREF(object(other.m_object));
            m_object = other.m_object;
        }
    }
}

PythonObject::PythonObject(PythonObject&& other) noexcept
    : m_object(other.m_object)
{
    other.m_object = nullptr;
}

PythonObject& PythonObject::operator=(const PythonObject& other)
{
    if (this != &other) {
        // The copy takes the new reference first. After the swap, the old reference is released by
        // the copy's destructor under the GIL.
        PythonObject copy(other);
        std::swap(m_object, copy.m_object);
    }
    return *this;
}

PythonObject& PythonObject::operator=(PythonObject&& other) noexcept
{
    if (this != &other) {
        // The old reference moves into a local and is released when the function returns, after
        // the new one is in place.
        PythonObject old(std::move(*this));
        m_object = other.m_object;
        other.m_object = nullptr;
    }
    return *this;
}

PythonObject::~PythonObject()
{
    if (m_object) {
        Gil gil;
        if (gil.held()) {
            Py_DECREF(object(m_object));
        }
    }
}

bool PythonObject::isNone() const
{
    // Comparing addresses touches no reference count, so no GIL is taken.
    return m_object == Py_None;
}

std::optional<PythonObject> PythonObject::attribute(const std::string& name) const
{
    Gil gil;
    if (!gil.held() || !m_object) {
        return std::nullopt;
    }
    // GetAttrString returns a new reference, which adopt takes over.
    PyObject* result = PyObject_GetAttrString(object(m_object), name.c_str());
    if (!result) {
        reportError("reading " + name);
        return std::nullopt;
    }
    return adopt(result);
}

std::optional<PythonObject> PythonObject::call(const std::vector<PythonValue>& args) const
{
    Gil gil;
    if (!gil.held() || !m_object) {
        return std::nullopt;
    }
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
    if (!tuple) {
        reportError("preparing a call");
        return std::nullopt;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        PyObject* arg = static_cast<PyObject*>(args[i].toPython());
        if (!arg) {
            // SET_ITEM steals each reference, so releasing the tuple also frees the arguments
            // already placed in it.
            Py_DECREF(tuple);
            reportError("converting an argument");
            return std::nullopt;
        }
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), arg); // steals the reference
    }
    PyObject* result = PyObject_Call(object(m_object), tuple, nullptr);
    // The call does not keep the tuple, so it is released here. The result is a new reference that
    // the caller owns.
    Py_DECREF(tuple);
    if (!result) {
        reportError("in a call of " + textOf(object(m_object)));
        return std::nullopt;
    }
    return adopt(result);
}

std::optional<PythonObject> PythonObject::callMethod(
    const std::string& name, const std::vector<PythonValue>& args) const
{
    // The attribute lookup and the call take the GIL separately, so another thread may run in the
    // interpreter between them.
    const auto function = attribute(name);
    if (!function) {
        return std::nullopt;
    }
    return function->call(args);
}

std::optional<std::vector<std::string>> PythonObject::toStringList() const
{
    Gil gil;
    if (!gil.held() || !m_object || !PyList_Check(object(m_object))) {
        return std::nullopt;
    }
    PyObject* list = object(m_object);
    std::vector<std::string> out;
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
        // GetItem lends a reference, so the item needs no release.
        PyObject* item = PyList_GetItem(list, i);
        if (!item || !PyUnicode_Check(item)) {
            return std::nullopt;
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item, &size);
        if (!utf8) {
            // A text that cannot be UTF-8 (lone surrogates) is not a text the caller can store.
            PyErr_Clear();
            return std::nullopt;
        }
        // The UTF-8 buffer belongs to the str object, so it is copied while the GIL is still held.
        out.emplace_back(utf8, static_cast<size_t>(size));
    }
    return out;
}

std::optional<std::string> PythonObject::toString() const
{
    Gil gil;
    if (!gil.held() || !m_object || !PyUnicode_Check(object(m_object))) {
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object(m_object), &size);
    if (!utf8) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(utf8, static_cast<size_t>(size));
}

std::optional<long long> PythonObject::toInteger() const
{
    Gil gil;
    if (!gil.held() || !m_object || !PyLong_Check(object(m_object))) {
        return std::nullopt;
    }
    const long long v = PyLong_AsLongLong(object(m_object));
    // A result of -1 is ambiguous; a pending error marks overflow, for example 2**63, which gives
    // nullopt.
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

std::optional<std::vector<long long>> PythonObject::toIntegerList() const
{
    Gil gil;
    if (!gil.held() || !m_object || !PyList_Check(object(m_object))) {
        return std::nullopt;
    }
    PyObject* list = object(m_object);
    std::vector<long long> out;
    out.reserve(static_cast<size_t>(PyList_Size(list)));
    for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
        PyObject* item = PyList_GetItem(list, i);
        if (!item || !PyLong_Check(item)) {
            return std::nullopt;
        }
        const long long v = PyLong_AsLongLong(item);
        // A single item that overflows rejects the whole list.
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        out.push_back(v);
    }
    return out;
}

// ---- PythonValue ----

void* PythonValue::toPython() const
{
    switch (m_kind) {
    case Kind::none:
        Py_INCREF(Py_None);
        return Py_None;
    case Kind::boolean:
        // Booleans keep their value in m_integer, so any nonzero value becomes True.
        return PyBool_FromLong(m_integer != 0);
    case Kind::integer:
        return PyLong_FromLongLong(m_integer);
    case Kind::real:
        return PyFloat_FromDouble(m_real);
    case Kind::text:
        // surrogateescape maps each byte that is not valid UTF-8, such as 0xFF, to U+DCFF, so
        // encoding back with the same handler restores the bytes.
        return PyUnicode_DecodeUTF8(m_text.data(), static_cast<Py_ssize_t>(m_text.size()), "surrogateescape");
    case Kind::object:
        // An empty PythonObject is passed as None rather than as a null pointer.
        if (!m_object.m_object) {
            Py_INCREF(Py_None);
            return Py_None;
        }
        Py_INCREF(object(m_object.m_object));
        return m_object.m_object;
    }
    // A null result makes call report a conversion failure and drop the tuple.
    return nullptr;
}

// ---- PythonInterpreter ----

std::optional<PythonResourcePaths> PythonInterpreter::locateResources()
{
    const std::string dir = applicationDirectory();
    if (dir.empty()) {
        return std::nullopt;
    }
    return locateResources(dir);
}

std::optional<PythonResourcePaths> PythonInterpreter::locateResources(const std::string& applicationDir)
{
    PythonResourcePaths paths;
    // Both folders are derived from the given directory only; the current directory never enters.
    paths.stdlibPath = applicationDir + "/python-stdlib";
    paths.dynloadPath = paths.stdlibPath + "/lib-dynload";
    if (!isDirectory(paths.stdlibPath) || !isDirectory(paths.dynloadPath)) {
        return std::nullopt;
    }
    return paths;
}

Result<void> PythonInterpreter::checkStandardLibrary(const PythonResourcePaths& paths)
{
    // CPython cannot finish starting without the encodings package, and a failure there aborts the
    // process, so these files are checked beforehand.
    if (!isFile(paths.stdlibPath + "/encodings/__init__.py")) {
        return ResultFailure{ paths.stdlibPath + " holds no \"encodings\" package" };
    }
    if (!isFile(paths.stdlibPath + "/os.py")) {
        return ResultFailure{ paths.stdlibPath + " holds no \"os\" module" };
    }
    if (!isDirectory(paths.dynloadPath)) {
        return ResultFailure{ paths.dynloadPath + " is missing" };
    }
    return {};
}

bool PythonInterpreter::start(const PythonResourcePaths& paths)
{
    std::lock_guard lock(startMutex());
    // Later calls, on any thread, get the first call's result under the same lock.
    if (startResult) {
        return *startResult;
    }
    startResult = false;
    // Another component already owns the interpreter and its thread state, so this class does not
    // adopt it.
    if (Py_IsInitialized()) {
        diagnostic("The Python interpreter was started elsewhere in this process; it is not started again.");
        return false;
    }
    if (const auto usable = checkStandardLibrary(paths); !usable.ok()) {
        diagnostic("Python is not started: " + usable.error());
        return false;
    }
    ::setenv("PYTHONHOME", paths.home().c_str(), 1);
    ::setenv("PYTHONPATH", paths.path().c_str(), 1);

    PyConfig config;
    // The Python configuration reads environment variables, so the PYTHONHOME and PYTHONPATH set
    // just above take effect here.
    PyConfig_InitPythonConfig(&config);
    // The application owns its signals (Ctrl+C, SIGPIPE); the interpreter only runs module calls.
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    const PyStatus status = Py_InitializeFromConfig(&config);
    // The config is cleared whatever the status, because Py_InitializeFromConfig has copied what
    // it needs.
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        diagnostic(std::string("Python could not start: ") + (status.err_msg ? status.err_msg : "unknown error"));
        return false;
    }

    // The stdlib folder goes on the module search path once more, after the entries PYTHONPATH gave.
    bool appended = false;
    // PySys_GetObject lends its reference, so only the new entry is released.
    if (PyObject* sysPath = PySys_GetObject("path")) { // borrowed
        if (PyObject* entry = PyUnicode_DecodeFSDefault(paths.stdlibPath.c_str())) {
            appended = PyList_Append(sysPath, entry) == 0;
            Py_DECREF(entry);
        }
    }
    // A failed append is reported but does not stop the start.
    if (!appended) {
        reportError("extending sys.path");
    }
    // Init left the GIL held by this thread. Without this release, PyGILState_Ensure on every
    // other thread would block forever.
    PyEval_SaveThread(); // from here on every caller takes the GIL for itself
    // running turns true only once the GIL is free, so the first Gil built afterwards can take it.
    running = true;
    startResult = true;
    return true;
}

bool PythonInterpreter::isRunning()
{
    return running.load();
}

std::optional<PythonObject> PythonInterpreter::importModule(const std::string& name)
{
    Gil gil;
    if (!gil.held()) {
        diagnosticOnce("python-not-running", "Python is not running; module " + name + " is not available");
        return std::nullopt;
    }
    PyObject* module = PyImport_ImportModule(name.c_str());
    // A failed import reports the Python error and gives nullopt rather than an empty object.
    if (!module) {
        reportError("importing " + name);
        return std::nullopt;
    }
    return PythonObject::adopt(module);
}

} // namespace vb
