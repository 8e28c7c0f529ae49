# The layers are kept by the build: with the include folders a layer's own sources get, its own
# headers and those of the layers below it are found, and no header of a layer above it is (the
# library above the platform declarations, the stand-in's os, base and host layers). With
# STANDIN, no include folder may lie in that folder at all (the library sees no stand-in).
# cmake -DCOMPILER=... -DLAYER=name -DINCLUDES=a;b -DFOUND=h1;h2 -DHIDDEN=h3;h4 -DWORK=<folder>
#   [-DSTANDIN=<stand-in folder>] -P this
foreach(folder ${INCLUDES})
  if(STANDIN)
    string(FIND "${folder}/" "${STANDIN}/" at)
    if(at EQUAL 0)
      message(FATAL_ERROR "the ${LAYER} layer sees the stand-in folder ${folder}")
    endif()
  endif()
  list(APPEND flags "-I${folder}")
endforeach()
file(MAKE_DIRECTORY ${WORK})

foreach(header ${FOUND})
  file(WRITE ${WORK}/${LAYER}-found.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags} ${WORK}/${LAYER}-found.cpp
    RESULT_VARIABLE result ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the ${LAYER} layer cannot include its own or a lower header ${header}:\n${output}")
  endif()
endforeach()

foreach(header ${HIDDEN})
  file(WRITE ${WORK}/${LAYER}-hidden.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags} ${WORK}/${LAYER}-hidden.cpp
    RESULT_VARIABLE result ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "the ${LAYER} layer can include the higher layer's header ${header}")
  endif()
  string(FIND "${output}" "${header}" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the probe of ${header} failed for another reason:\n${output}")
  endif()
endforeach()
message(STATUS "the ${LAYER} layer sees ${FOUND} and not ${HIDDEN}")
