# The library compiles against the platform declarations alone: with the include folders its
# own sources get, a platform header is found and no stand-in header is.
# cmake -DCOMPILER=... -DINCLUDES=a;b -DSTANDIN=<stand-in folder> -DWORK=<folder> -P this
foreach(folder ${INCLUDES})
  string(FIND "${folder}/" "${STANDIN}/" at)
  if(at EQUAL 0)
    message(FATAL_ERROR "the library sees the stand-in folder ${folder}")
  endif()
  list(APPEND flags "-I${folder}")
endforeach()
file(MAKE_DIRECTORY ${WORK})

# A platform header compiles: the probe itself works.
file(WRITE ${WORK}/platform.cpp "#include \"VEMString.h\"\n")
execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags} ${WORK}/platform.cpp
  RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "a platform header does not compile for the library:\n${output}")
endif()

foreach(header StandIn.h OSFiles.h OSSystemCalls.h Trace.h)
  file(WRITE ${WORK}/standin.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only ${flags} ${WORK}/standin.cpp
    RESULT_VARIABLE result ERROR_VARIABLE output)
  if(result EQUAL 0)
    message(FATAL_ERROR "the library can include the stand-in header ${header}")
  endif()
  string(FIND "${output}" "${header}" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the probe of ${header} failed for another reason:\n${output}")
  endif()
endforeach()
