# The demo folder of the README's first command (build/demo): qvtdemo writes it.
add_executable(qvtdemo ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(qvtdemo PRIVATE qvtdb_lib)
set_target_properties(qvtdemo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(qvt_demo_stamp ${CMAKE_BINARY_DIR}/demo.stamp)
add_custom_command(
  OUTPUT ${qvt_demo_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/demo
  COMMAND qvtdemo ${CMAKE_BINARY_DIR}/demo
  COMMAND ${CMAKE_COMMAND} -E touch ${qvt_demo_stamp}
  DEPENDS qvtdemo
  COMMENT "qvtdemo: the demo folder"
  VERBATIM)
add_custom_target(qvt_demo ALL DEPENDS ${qvt_demo_stamp})
