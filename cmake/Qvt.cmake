# qvt_library(<name> [DEPS <targets>...])
# One library per folder: every .cpp directly in the calling folder. A ui/ subfolder is a library
# of its own (qvt_library(<name>_ui ...) in ui/CMakeLists.txt), so that the rest builds without Qt.
# Static by default; QVT_SHARED_LIBS makes them shared (the sanitizer build), so that the test
# binaries of that build hold each library once on disk instead of once per binary.
function(qvt_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(QVT_SHARED_LIBS)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# qvt_program_targets()
# The target qvt_program: what a user needs to run the program (qvt, BASE/, the demo folder and
# whatever else the program's folders build by default), and nothing of tests/ or bench/. It is
# what scripts/setup and scripts/demo build; the default target (all) adds the tests. Called once,
# at the end of the top CMakeLists.txt, when every folder has added its targets.
function(qvt_program_targets)
  set(parts "")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(s ${sub})
      cmake_path(RELATIVE_PATH s BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE rel)
      if(NOT rel MATCHES "^(tests|bench)(/|$)")
        list(APPEND dirs ${s})
      endif()
    endforeach()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
      get_target_property(type ${t} TYPE)
      if(NOT excluded AND NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND parts ${t})
      endif()
    endforeach()
  endwhile()
  add_custom_target(qvt_program)
  if(parts)
    add_dependencies(qvt_program ${parts})
  endif()
endfunction()

# qvt_test_folder(<folder> [LIBS <targets>...])
# All tests/<folder>/test_*.cpp files make one test binary, <folder>_tests, linked once with the
# folder's libraries. Each file is a test of its own in CTest, <folder>_test_<name>, run in a
# process of its own (`<folder>_tests --qvt-file=test_<name>`, support/TestMain.cpp).
function(qvt_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/test_*.cpp)
  if(NOT tests)
    return()
  endif()
  set(exe ${folder}_tests)
  add_executable(${exe} ${tests})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} qvt_testsupport qvt_testmain GTest::gmock)
  # The test files themselves at -O1 in the optimised builds: the code under test and the fixture
  # writers (qvt_testsupport) keep the build's level; the test bodies, long runs of checks, compile
  # in half the time at -O1 and run as fast.
  target_compile_options(${exe} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>)
  # QVT_TEST_FILE_OPTIONS: more options for the test files alone (the instrumented build,
  # scripts/build-asan, compiles them at -O0: the code under test keeps the build's level).
  if(QVT_TEST_FILE_OPTIONS)
    target_compile_options(${exe} PRIVATE ${QVT_TEST_FILE_OPTIONS})
  endif()
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    # No environment is prepared: every file's run is the same when started by hand.
    add_test(NAME ${folder}_${stem} COMMAND ${exe} --qvt-file=${stem})
    set_tests_properties(${folder}_${stem} PROPERTIES TIMEOUT 600)
    # The measured cost (tests/test-costs.txt, read by tests/CMakeLists.txt) orders a parallel run.
    if(DEFINED QVT_TEST_COST_${folder}_${stem})
      set_tests_properties(${folder}_${stem} PROPERTIES COST ${QVT_TEST_COST_${folder}_${stem}})
    endif()
  endforeach()
endfunction()

# qvt_tree_targets(<out>)
# Every target that the folders of the tree define, the top folder's first, into <out>.
function(qvt_tree_targets out)
  set(all)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# qvt_precompile_headers()
# With QVT_PCH, every target of the tree that compiles four C++ files or more (the libraries, the
# test binaries) reads the standard library's headers precompiled, once for the target, and so do
# the test framework's where the target links it and Qt's core and widget classes where it links
# Qt. Only outside headers: a header of the project would be seen by files that do not include it.
# Called once, at the end of the top CMakeLists.txt.
function(qvt_precompile_headers)
  if(NOT QVT_PCH)
    return()
  endif()
  qvt_tree_targets(targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    list(LENGTH srcs n)
    if(n LESS 4)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    set(headers
      <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
      <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
      <sstream> <string> <string_view> <thread> <tuple> <unordered_map> <unordered_set>
      <utility> <variant> <vector>)
    if(libs MATCHES "GTest::|qvt_testsupport")
      list(APPEND headers <gtest/gtest.h>)
    endif()
    if(libs MATCHES "Qt6::|(^|;)(shell|shell_ui|core_ui)(;|$)")
      list(APPEND headers <QCoreApplication> <QString> <QTimer>)
    endif()
    if(libs MATCHES "Qt6::Widgets|Qt6::Test|(^|;)(shell_ui|core_ui)(;|$)")
      list(APPEND headers
        <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QHBoxLayout> <QKeyEvent>
        <QLabel> <QLineEdit> <QMenu> <QPlainTextEdit> <QPushButton> <QTreeWidget>
        <QVBoxLayout> <QWidget>)
    endif()
    target_precompile_headers(${t} PRIVATE ${headers})
  endforeach()
endfunction()

# qvt_fuzz_instrument_libraries()
# With QVT_BUILD_FUZZ (clang), every library of the tree is compiled with libFuzzer's coverage
# instrumentation (-fsanitize=fuzzer-no-link): the fuzz targets (tests/fuzz/) explore the parsers
# through it, and the test binaries and programs of the same build link the same libraries, so
# that one instrumented build (scripts/build-asan) serves the fuzzing and the sanitizer run of the
# suite. The sanitizer runtime that every executable of that build links holds the instrumentation's
# callbacks; only the fuzz targets link libFuzzer itself. The executables' own files (test files,
# main functions) are not instrumented. Called once, at the end of the top CMakeLists.txt.
function(qvt_fuzz_instrument_libraries)
  if(NOT QVT_BUILD_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  qvt_tree_targets(targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
endfunction()
