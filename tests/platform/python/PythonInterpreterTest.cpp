/*
 * Tests the embedded Python interpreter wrapper: where its bundled standard library is looked up,
 * and how starting it sets the environment and the module search path. It also checks that a
 * broken install or a failing Python call is reported on standard output instead of ending the
 * process, how C++ arguments turn into Python values, and that calls from several threads work at
 * once. The fixture's started() locates the resources, starts the interpreter and imports sys.
 * addModule writes a module into the temporary home and puts its folder at the front of sys.path,
 * so it needs a running interpreter.
 */
#include "platform/python/PythonInterpreter.h"

#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <unistd.h>

using vb::PythonInterpreter;
using vb::PythonObject;
using vb::PythonValue;

namespace {

// Every test runs in a process of its own (one interpreter per process, started at most once).
class PythonInterpreterTest : public vbtest::TempHomeTest {
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void; on failure it hands back an empty PythonObject.
    static PythonObject started()
    {
        const auto paths = PythonInterpreter::locateResources();
        EXPECT_TRUE(paths.has_value()) << "no python-stdlib beside "
                                       << QCoreApplication::applicationDirPath().toStdString();
        // The && keeps start from being called with an empty optional when no resources were
        // found.
        EXPECT_TRUE(paths && PythonInterpreter::start(*paths));
        auto sys = PythonInterpreter::importModule("sys");
        EXPECT_TRUE(sys.has_value());
        return sys.value_or(PythonObject());
    }

    // Puts a module of ours on the search path.
    void addModule(const std::string& name, const std::string& source)
    {
        const QString dir = home.path() + "/modules";
        ASSERT_TRUE(vbtest::writeFile(dir + "/" + QString::fromStdString(name) + ".py", source));
        auto sys = PythonInterpreter::importModule("sys");
        ASSERT_TRUE(sys);
        // Inserting at index 0 makes the test module win over any module of the same name further
        // along the path; the two arguments go over as a Python int and str.
        ASSERT_TRUE(sys->attribute("path")->callMethod("insert", { 0, dir.toStdString() }));
    }
};

// A python-stdlib/lib-dynload pair is made in the temporary home and the process changes into it,
// yet the lookup must still return the folders beside the executable.
TEST_F(PythonInterpreterTest, ResourcesAreFoundBesideTheExecutableNeverInTheCurrentDirectory)
{
    const std::string appDir = QCoreApplication::applicationDirPath().toStdString();
    // A decoy in the current directory must not be taken.
    QDir().mkpath(home.path() + "/python-stdlib/lib-dynload");
    const std::string before = QDir::currentPath().toStdString();
    ASSERT_EQ(::chdir(home.pathStd().c_str()), 0);
    const auto found = PythonInterpreter::locateResources();
    // The directory is restored before any ASSERT below, since a failing ASSERT returns at once
    // and would leave the process in the temporary home.
    ASSERT_EQ(::chdir(before.c_str()), 0);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->stdlibPath, appDir + "/python-stdlib");
    EXPECT_EQ(found->dynloadPath, appDir + "/python-stdlib/lib-dynload");
    EXPECT_TRUE(PythonInterpreter::checkStandardLibrary(*found).ok());

    const vb::PythonResourcePaths a{ "/A/python-stdlib", "/A/python-stdlib/lib-dynload" };
    // home() is the standard library folder alone, while path() joins both folders with a colon.
    EXPECT_EQ(a.home(), "/A/python-stdlib");
    EXPECT_EQ(a.path(), "/A/python-stdlib:/A/python-stdlib/lib-dynload");

    // Without either folder there are no resources at all.
    QDir().mkpath(home.path() + "/only-stdlib/python-stdlib");
    EXPECT_FALSE(PythonInterpreter::locateResources(home.pathStd() + "/only-stdlib").has_value());
    EXPECT_FALSE(PythonInterpreter::locateResources(home.pathStd() + "/nothing").has_value());
    // The temporary home does hold both folders, made as the decoy above, so looking there
    // succeeds.
    EXPECT_TRUE(PythonInterpreter::locateResources(home.pathStd()).has_value());
}

// Both variables are set to other values first, so the checks on them show that start overwrote
// them.
TEST_F(PythonInterpreterTest, StartSetsTheEnvironmentAndTheModuleSearchPath)
{
    ::setenv("PYTHONHOME", "/somewhere/else", 1);
    ::setenv("PYTHONPATH", "/somewhere/else", 1);
    const auto paths = PythonInterpreter::locateResources();
    ASSERT_TRUE(paths);
    ASSERT_TRUE(PythonInterpreter::start(*paths));
    EXPECT_TRUE(PythonInterpreter::isRunning());
    EXPECT_TRUE(PythonInterpreter::start(*paths)); // once only; the second call reports the first
    EXPECT_EQ(std::string(std::getenv("PYTHONHOME")), paths->stdlibPath);
    EXPECT_EQ(std::string(std::getenv("PYTHONPATH")), paths->stdlibPath + ":" + paths->dynloadPath);

    auto sys = PythonInterpreter::importModule("sys");
    ASSERT_TRUE(sys);
    const auto searchPath = sys->attribute("path")->toStringList();
    // At least three entries are needed because the checks read the first two and the last one.
    ASSERT_TRUE(searchPath && searchPath->size() >= 3);
    EXPECT_EQ(searchPath->at(0), paths->stdlibPath);
    EXPECT_EQ(searchPath->at(1), paths->dynloadPath);
    EXPECT_EQ(searchPath->back(), paths->stdlibPath);

    // Pure modules come from the folder, extension modules from lib-dynload, and our module is there too.
    EXPECT_EQ(PythonInterpreter::importModule("json")->attribute("__file__")->toString(),
        paths->stdlibPath + "/json/__init__.py");
    const auto decimal = PythonInterpreter::importModule("_decimal")->attribute("__file__")->toString();
    ASSERT_TRUE(decimal);
    // rfind with position 0 can only match at the start, so this is a prefix check; the
    // extension's file name goes on past "_decimal".
    EXPECT_EQ(decimal->rfind(paths->dynloadPath + "/_decimal", 0), 0u) << *decimal;
    EXPECT_EQ(PythonInterpreter::importModule("all_text_splitter")->attribute("__file__")->toString(),
        paths->stdlibPath + "/all_text_splitter.py");
}

TEST_F(PythonInterpreterTest, BrokenInstallGivesADiagnosticInsteadOfAnAbort)
{
    // The folders exist, but the standard library is not in them.
    QDir().mkpath(home.path() + "/app/python-stdlib/lib-dynload");
    const auto paths = PythonInterpreter::locateResources(home.pathStd() + "/app");
    ASSERT_TRUE(paths);
    // The check sees the missing library before start is tried, and start then fails with a
    // printed message naming encodings.
    EXPECT_FALSE(PythonInterpreter::checkStandardLibrary(*paths).ok());

    testing::internal::CaptureStdout();
    EXPECT_FALSE(PythonInterpreter::start(*paths));
    // No interpreter runs after the failed start, so imports give no value.
    EXPECT_FALSE(PythonInterpreter::importModule("sys").has_value());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Python is not started: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("encodings"), std::string::npos) << printed;
    EXPECT_FALSE(PythonInterpreter::isRunning());

    // Objects that refer to nothing are harmless.
    PythonObject nothing;
    EXPECT_FALSE(nothing.call({ 1 }).has_value());
    EXPECT_FALSE(nothing.toStringList().has_value());
}

TEST_F(PythonInterpreterTest, FailingImportsAndCallsPrintThePythonErrorAndNeverEndTheProcess)
{
    started();
    addModule("faulty",
        "import sys\n"
        "def boom():\n"
        "    raise ValueError('boom in faulty')\n"
        "def leave():\n"
        "    sys.exit(3)\n"
        "def interrupt():\n"
        "    raise KeyboardInterrupt()\n"
        "def texts():\n"
        "    return ['one', 'two \\u00e9']\n"
        "def pair():\n"
        "    return ('one', 'two')\n"
        "def mixed():\n"
        "    return ['one', 2]\n"
        "def surrogate():\n"
        "    return ['\\udc80']\n");
    addModule("broken_syntax", "def f(:\n");
    auto faulty = PythonInterpreter::importModule("faulty");
    ASSERT_TRUE(faulty);

    struct Case {
        const char* what;
        std::function<bool()> fails;
        const char* printed;
    };
    // Each case returns true when its call gave no result; sys.exit and KeyboardInterrupt are
    // there to show that even these are reported like other Python errors and do not stop the test
    // process.
    const std::vector<Case> cases = {
        { "missing module", [] { return !PythonInterpreter::importModule("no_such_module_here"); },
            "ModuleNotFoundError" },
        { "syntax error", [] { return !PythonInterpreter::importModule("broken_syntax"); }, "SyntaxError" },
        { "raising", [&] { return !faulty->callMethod("boom", {}); }, "ValueError: boom in faulty" },
        { "sys.exit", [&] { return !faulty->callMethod("leave", {}); }, "SystemExit: 3" },
        { "interrupt", [&] { return !faulty->callMethod("interrupt", {}); }, "KeyboardInterrupt" },
        { "missing function", [&] { return !faulty->callMethod("absent", {}); }, "AttributeError" },
        { "wrong arguments",
            [&] {
                // boom takes no parameters, so passing two makes Python raise a TypeError.
                return !faulty->callMethod("boom", { 1, 2 });
            },
            "TypeError" },
    };
    for (const auto& c : cases) {
        // Output is captured per case so each search below looks only at what that one call
        // printed.
        testing::internal::CaptureStdout();
        const bool failed = c.fails();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(failed) << c.what;
        EXPECT_NE(printed.find(c.printed), std::string::npos) << c.what << ":\n" << printed;
        EXPECT_NE(printed.find("Python error"), std::string::npos) << c.what;
    }
    // The traceback names the line that raised.
    testing::internal::CaptureStdout();
    (void)faulty->callMethod("boom", {});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("faulty.py\", line 3"), std::string::npos);

    // Only a list of texts is a list of texts.
    EXPECT_EQ(faulty->callMethod("texts", {})->toStringList(), (std::vector<std::string>{ "one", "two \xc3\xa9" }));
    // A tuple, a list holding an int, and a string with a lone surrogate, which has no UTF-8 form,
    // each give no list.
    EXPECT_FALSE(faulty->callMethod("pair", {})->toStringList().has_value());
    EXPECT_FALSE(faulty->callMethod("mixed", {})->toStringList().has_value());
    EXPECT_FALSE(faulty->callMethod("surrogate", {})->toStringList().has_value());

    // Still alive and working.
    EXPECT_EQ(PythonInterpreter::importModule("math")->callMethod("floor", { 2.5 })->toInteger(), 2);
}

TEST_F(PythonInterpreterTest, ArgumentsArriveAsTheirPythonTypes)
{
    started();
    addModule("echo",
        "def kinds(*args):\n"
        "    return [type(a).__name__ + ':' + repr(a) for a in args]\n");
    auto echo = PythonInterpreter::importModule("echo");
    ASSERT_TRUE(echo);
    auto obj = PythonInterpreter::importModule("echo")->attribute("kinds");
    // 7L, 1LL << 40 and a plain int all arrive as Python int, a const char* and a std::string both
    // as str, and a PythonObject as the object it refers to.
    const auto kinds = echo->callMethod("kinds",
        { PythonValue::none(), true, false, 3, 7L, 1LL << 40, 0.5, "text", std::string("caf\xc3\xa9"),
            std::string("bad\xff"), *obj });
    ASSERT_TRUE(kinds);
    const auto list = kinds->toStringList();
    ASSERT_TRUE(list);
    const std::vector<std::string> expected
        = { "NoneType:None", "bool:True", "bool:False", "int:3", "int:7", "int:1099511627776", "float:0.5",
              "str:'text'", "str:'caf\xc3\xa9'", "str:'bad\\udcff'", "function:<function kinds" };
    ASSERT_EQ(list->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Compared as prefixes because a function's repr ends with its address, which changes from
        // run to run.
        EXPECT_EQ(list->at(i).rfind(expected[i], 0), 0u) << list->at(i);
    }
}

TEST_F(PythonInterpreterTest, ManyThreadsCallAtOnce)
{
    started();
    // The sleep makes calls from different threads overlap inside Python.
    addModule("worker",
        "import time\n"
        "def work(tag, n):\n"
        "    time.sleep(0.001)\n"
        "    return [tag] * n\n");
    auto module = PythonInterpreter::importModule("worker");
    ASSERT_TRUE(module);
    // Atomic because all eight threads increment it.
    std::atomic<int> wrong{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value so each thread keeps its own number while the loop goes on.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Objects are copied and dropped on these threads too.
                PythonObject copy = *module;
                const std::string tag = "t" + std::to_string(t) + "-" + std::to_string(i);
                // For t = 2 and i = 4 the tag is "t2-4" and n is 2, so a correct reply is ["t2-4",
                // "t2-4"].
                const auto r = copy.callMethod("work", { tag, i % 3 + 1 });
                const auto list = r ? r->toStringList() : std::nullopt;
                if (!list || list->size() != static_cast<size_t>(i % 3 + 1) || list->front() != tag) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
