# The help files: the HTML topics of data/help/<language>/ (and the style sheet help.css shared by
# both) compiled by chmcmd (Debian's fp-utils) into qvt_<language>.chm beside the program, the
# name the program opens for the language it runs in. Included by shell/CMakeLists.txt once the
# program's target exists; the program depends on the help, so a build of qvt makes it too.
find_program(QVT_CHMCMD chmcmd)
if(NOT QVT_CHMCMD)
  message(FATAL_ERROR "chmcmd (Debian package fp-utils, installed by scripts/setup) builds the help files")
endif()
get_target_property(qvt_help_out qvt RUNTIME_OUTPUT_DIRECTORY)
if(NOT qvt_help_out)
  set(qvt_help_out ${CMAKE_BINARY_DIR})
endif()
set(qvt_help_src ${CMAKE_CURRENT_LIST_DIR})
set(qvt_help_outputs "")
foreach(lang en ru)
  if(lang STREQUAL "ru")
    set(qvt_help_langid "0x419 Russian")
  else()
    set(qvt_help_langid "0x409 English (United States)")
  endif()
  set(work ${CMAKE_BINARY_DIR}/help/${lang})
  file(GLOB pages CONFIGURE_DEPENDS RELATIVE ${qvt_help_src}/${lang} ${qvt_help_src}/${lang}/*.htm)
  list(SORT pages)
  set(files "help.css")
  set(depends ${qvt_help_src}/help.css)
  foreach(page ${pages})
    string(APPEND files "\n${page}")
    list(APPEND depends ${qvt_help_src}/${lang}/${page})
  endforeach()
  file(CONFIGURE OUTPUT ${work}/qvt_${lang}.hhp CONTENT "[OPTIONS]
Compatibility=1.1 or later
Compiled file=qvt_${lang}.chm
Default topic=index.htm
Display compile progress=No
Language=${qvt_help_langid}
Title=QVT

[FILES]
${files}
")
  add_custom_command(
    OUTPUT ${qvt_help_out}/qvt_${lang}.chm
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${qvt_help_src}/${lang} ${work}
    COMMAND ${CMAKE_COMMAND} -E copy ${qvt_help_src}/help.css ${work}/help.css
    COMMAND ${QVT_CHMCMD} --no-html-scan --verbosity 0 qvt_${lang}.hhp
    COMMAND ${CMAKE_COMMAND} -E copy ${work}/qvt_${lang}.chm ${qvt_help_out}/qvt_${lang}.chm
    WORKING_DIRECTORY ${work}
    DEPENDS ${depends} ${work}/qvt_${lang}.hhp
    COMMENT "chmcmd: qvt_${lang}.chm"
    VERBATIM)
  list(APPEND qvt_help_outputs ${qvt_help_out}/qvt_${lang}.chm)
endforeach()
add_custom_target(qvt_help ALL DEPENDS ${qvt_help_outputs})
add_dependencies(qvt qvt_help)
