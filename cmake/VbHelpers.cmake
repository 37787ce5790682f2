# vb_add_module_dirs(<folder> ...): adds each folder, in the order given. A folder that is missing, or has no
# CMakeLists.txt, stops the configure step with its name: a module never drops out of the build unnoticed. A macro,
# so the folders are added in the caller's scope as a plain add_subdirectory would be.
macro(vb_add_module_dirs)
  foreach(_vb_dir ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_vb_dir}/CMakeLists.txt)
      message(FATAL_ERROR "Module folder ${CMAKE_CURRENT_SOURCE_DIR}/${_vb_dir} is missing or has no CMakeLists.txt")
    endif()
    add_subdirectory(${_vb_dir})
  endforeach()
endmacro()

# vb_add_library(<name> [ENGINE] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Makes the static library vb_<name>. ENGINE marks libraries that must never reach Qt Gui or Widgets.
set_property(GLOBAL PROPERTY VB_ENGINE_LIBRARIES "")

# moc runs only for libraries that declare Qt meta-objects (see _vb_needs_moc); everything else is compiled without
# the automoc step and its extra translation unit.
function(vb_add_library name)
  cmake_parse_arguments(ARG "ENGINE" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vb_${name} STATIC ${ARG_SOURCES})
  _vb_needs_moc(needs_moc ${ARG_SOURCES})
  set_target_properties(vb_${name} PROPERTIES AUTOMOC ${needs_moc})
  target_include_directories(vb_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(vb_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_ENGINE)
    set_property(GLOBAL APPEND PROPERTY VB_ENGINE_LIBRARIES vb_${name})
  endif()
endfunction()

# Whether any of the sources, or the header beside a source (same name, .h), declares a Q_OBJECT, Q_GADGET or
# Q_NAMESPACE: the files automoc would scan.
function(_vb_needs_moc out)
  set(result OFF)
  foreach(source IN LISTS ARGN)
    get_filename_component(path ${source} ABSOLUTE ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(dir ${path} DIRECTORY)
    get_filename_component(stem ${path} NAME_WE)
    foreach(file IN ITEMS ${path} ${dir}/${stem}.h)
      if(EXISTS ${file})
        file(STRINGS ${file} hits REGEX "^[ \t]*(Q_OBJECT|Q_GADGET|Q_NAMESPACE)")
        if(hits)
          set(result ON)
          break()
        endif()
      endif()
    endforeach()
    if(result)
      break()
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The precompiled header of the tests: what most test files include (gtest, Qt Core, nlohmann/json, the standard
# library). The test-support library vb_testsupport (tests/support) builds it; every test target and test-support
# library reuses it, so it is compiled once. GCC uses it only where the compiler flags and the macros it was built
# with (those vb_testsupport hands on: Qt Core's, gtest's, VB_SHARED_TESTDATA) are the same; macros it never reads
# (Qt Test's and the Qt Gui and Widgets module macros, the paths handed in with -D) may differ, so the window tests
# share it too. A file it cannot serve still compiles, from the headers (-Winvalid-pch names it). GCC only: clang
# (the fuzz build) refuses a mismatched header instead of falling back.
set(VB_TEST_PCH_TARGET vb_testsupport)
set(VB_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <QCoreApplication> <QDir> <QFile> <QFileInfo> <QString> <QStringList> <QTemporaryDir> <QThread>
  <nlohmann/json.hpp>
  <algorithm> <atomic> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <thread> <vector>)

# vb_use_test_pch(<target>): compiles <target> with the tests' precompiled header.
# Off by default: measured on a clean build with eight jobs, the header (186 MB, loaded by every test file) cost more
# than it saved: 2,527 s of CPU and 327 s wall with it, 1,912 s and 249 s without.
option(VB_TEST_PCH "Compile the tests with one shared precompiled header (GCC)" OFF)
function(vb_use_test_pch target)
  if(NOT VB_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  elseif(target STREQUAL VB_TEST_PCH_TARGET)
    target_precompile_headers(${target} PRIVATE ${VB_TEST_PCH_HEADERS})
    target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json)
  else()
    target_precompile_headers(${target} REUSE_FROM ${VB_TEST_PCH_TARGET})
  endif()
endfunction()

# Under ThreadSanitizer every test executable carries tests/support/ForkStyleClone.cpp (child programs started
# fork-style); linked as an object library, since nothing in a test refers to the function it replaces.
function(_vb_link_test_shims name)
  if(TARGET vb_fork_style_clone)
    target_link_libraries(${name} PRIVATE vb_fork_style_clone)
  endif()
endfunction()

# vb_add_test(<name> SOURCES ... [DEPS ...] [PROPERTIES ...])
# One executable per test file group; every test case runs in its own process so process-wide state starts fresh.
function(vb_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vb_testsupport GTest::gtest GTest::gmock Qt6::Test)
  _vb_link_test_shims(${name})
  vb_use_test_pch(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(labels "")
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${labels}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VB_SOURCE_DIR=${PROJECT_SOURCE_DIR};VB_BINARY_DIR=${PROJECT_BINARY_DIR};VB_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared")
endfunction()

# vb_add_ui_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s])
# A window test: like vb_add_test, with a QApplication main (offscreen) and the window-test support
# (tests/ui/support: the window fixture, drops, screenshots). Labelled "ui"; LABELS screenshots marks a test that
# writes the pictures `make screenshots` collects (its label becomes "ui-screenshots"), LABELS tsan one that
# `make check-tsan` runs (both: "ui-screenshots-tsan").
function(vb_add_ui_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/ui/support/UiTestMain.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} vb_ui_testsupport vb_testsupport GTest::gtest GTest::gmock Qt6::Test)
  _vb_link_test_shims(${name})
  vb_use_test_pch(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # One label value ("ui", or "ui-screenshots" with LABELS screenshots): a list would split the discovered tests'
  # property list. `ctest -L` takes a regular expression, so -L ui and -L screenshots both find them.
  set(labels ui ${ARG_LABELS})
  list(JOIN labels "-" labels)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${labels}"
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VB_SOURCE_DIR=${PROJECT_SOURCE_DIR};VB_BINARY_DIR=${PROJECT_BINARY_DIR};VB_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared")
endfunction()

# Collects every library a target reaches through its link interface.
function(_vb_collect_links target out)
  set(seen ${${out}})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS libs ilibs)
      if(lib MATCHES "NOTFOUND" OR lib STREQUAL "")
        continue()
      endif()
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        list(APPEND queue ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Configure-time guard: the engine never links Qt Gui or Widgets.
function(vb_check_engine_links)
  get_property(engine GLOBAL PROPERTY VB_ENGINE_LIBRARIES)
  foreach(lib IN LISTS engine)
    set(reached "")
    _vb_collect_links(${lib} reached)
    foreach(dep IN LISTS reached)
      if(dep MATCHES "Qt6?::(Gui|Widgets|Pdf|PdfWidgets|OpenGL)")
        message(FATAL_ERROR "Engine library ${lib} links ${dep}; the engine must not depend on Qt Gui or Widgets.")
      endif()
    endforeach()
  endforeach()
endfunction()
