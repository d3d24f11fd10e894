# qvt_library(<name> [DEPS <targets>...])
# One library per folder: every .cpp directly in the calling folder. A ui/ subfolder is a library
# of its own (qvt_library(<name>_ui ...) in ui/CMakeLists.txt), so that the rest builds without Qt.
# Static by default; QVT_SHARED_LIBS makes them shared, so that a build with sanitizers and ~200 test
# binaries holds each library once on disk instead of once per binary.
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

# qvt_test_folder(<folder> [LIBS <targets>...])
# Every tests/<folder>/test_*.cpp becomes one test executable <folder>_<stem>, run by CTest.
function(qvt_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${folder}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} qvt_testsupport qvt_testenv GTest::gmock
                                         GTest::gtest_main)
    # No environment is prepared: every binary runs the same way when started by hand.
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
