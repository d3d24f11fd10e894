# cmake -DOUT=<file> -P BuildStamp.cmake
# Writes the program's build stamp: the date of the build (DD.MM.YYYY) and its time (H:NN:SS) as
# two C++ definitions. Run by every build, it rewrites the file only when the day has changed, so
# that one day's builds compile what includes it once. SOURCE_DATE_EPOCH, when set, gives the
# moment (a build that must come out the same).
string(TIMESTAMP day "%d.%m.%Y")
string(TIMESTAMP time "%H:%M:%S")
# (One leading zero of the hour goes; the hour 0 stays "0".)
string(REGEX REPLACE "^0([0-9])" "\\1" time "${time}")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  string(FIND "${old}" "QVT_BUILD_DATE u\"${day}\"" at)
  if(at GREATER_EQUAL 0)
    return()
  endif()
endif()
file(WRITE "${OUT}"
     "// Written by cmake/BuildStamp.cmake at build time.\n"
     "#define QVT_BUILD_DATE u\"${day}\"\n"
     "#define QVT_BUILD_TIME u\"${time}\"\n")
