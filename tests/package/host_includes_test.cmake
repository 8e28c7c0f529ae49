# No file of the demo host includes a system header for files, processes or descriptors: every OS
# call it needs goes through the OS layer. Of the headers in angle brackets, only the C++
# standard's (no extension, no folder) and the libraries named below are allowed; any C header
# (<unistd.h>, <fcntl.h>, <windows.h>, <dirent.h>, <io.h>...) or system folder (<sys/...>,
# <linux/...>) is refused, in quotes as in brackets.
# cmake -DFOLDER=<folder of sources> -P this
set(ALLOWED "zlib.h" "CLI/CLI.hpp" "nlohmann/json.hpp")
file(GLOB_RECURSE sources ${FOLDER}/*.cpp ${FOLDER}/*.h)
if(NOT sources)
  message(FATAL_ERROR "no source file in ${FOLDER}")
endif()
set(refused "")
foreach(source ${sources})
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${lines})
    if(line MATCHES "<([^>]+)>")
      set(header "${CMAKE_MATCH_1}")
      list(FIND ALLOWED "${header}" known)
      if(known EQUAL -1 AND (header MATCHES "\\." OR header MATCHES "/"))
        list(APPEND refused "${source}: <${header}>")
      endif()
    elseif(line MATCHES "\"(sys/[^\"]*|linux/[^\"]*|unistd\\.h|fcntl\\.h|dirent\\.h|windows\\.h|io\\.h)\"")
      list(APPEND refused "${source}: \"${CMAKE_MATCH_1}\"")
    endif()
  endforeach()
endforeach()
if(refused)
  list(JOIN refused "\n  " text)
  message(FATAL_ERROR "system headers outside the OS layer:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files include no system header")
