# What the Windows cross build takes from the build machine: the toml++, CLI11 and nlohmann-json
# headers of the Debian packages, and GoogleTest built from the Debian sources with the cross
# compiler. The packages' own CMake files describe the build machine's libraries: in their
# place, find_package finds small files here that name the targets made below.

# A folder of its own holds links to the two header trees, so that no other header of the build
# machine can enter the cross build.
set(DTN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third-party/include)
file(MAKE_DIRECTORY ${DTN_THIRD_PARTY_INCLUDE})
foreach(tree toml++ CLI nlohmann)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: install libtomlplusplus-dev libcli11-dev nlohmann-json3-dev")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${DTN_THIRD_PARTY_INCLUDE}/${tree} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${DTN_THIRD_PARTY_INCLUDE})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)

set(DTN_THIRD_PARTY_CONFIG ${CMAKE_BINARY_DIR}/third-party/cmake)
foreach(package tomlplusplus CLI11 nlohmann_json GTest)
  file(WRITE ${DTN_THIRD_PARTY_CONFIG}/${package}Config.cmake
    "# Made by cmake/Windows.cmake: the targets exist already.\n")
  file(WRITE ${DTN_THIRD_PARTY_CONFIG}/${package}ConfigVersion.cmake
    "set(PACKAGE_VERSION 99)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(${package}_DIR ${DTN_THIRD_PARTY_CONFIG} CACHE PATH "" FORCE)
endforeach()

set(DTN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${DTN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${DTN_GOOGLETEST_SOURCE} is missing: install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${DTN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The programs find the libraries beside them, in bin/.
set(CMAKE_SHARED_LIBRARY_PREFIX "")

# The one runtime DLL the programs and libraries need beyond the system's: the thread library of
# the compiler's POSIX thread model (one copy for the whole process, so that every module shares
# its threads and locks). It lies beside them in bin/, in the build tree and once installed. The
# compiler is asked for the target and sysroot it builds for (clang's are options of the
# toolchain file), not for those of its default.
set(DTN_COMPILER_TARGET_OPTIONS "")
if(CMAKE_CXX_COMPILER_TARGET)
  list(APPEND DTN_COMPILER_TARGET_OPTIONS "${CMAKE_CXX_COMPILE_OPTIONS_TARGET}${CMAKE_CXX_COMPILER_TARGET}")
endif()
if(CMAKE_SYSROOT)
  list(APPEND DTN_COMPILER_TARGET_OPTIONS "${CMAKE_CXX_COMPILE_OPTIONS_SYSROOT}${CMAKE_SYSROOT}")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${DTN_COMPILER_TARGET_OPTIONS} -print-file-name=libwinpthread-1.dll
  OUTPUT_VARIABLE DTN_WINPTHREAD_DLL OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${DTN_WINPTHREAD_DLL}" OR NOT EXISTS "${DTN_WINPTHREAD_DLL}")
  message(FATAL_ERROR "libwinpthread-1.dll of ${CMAKE_CXX_COMPILER} not found")
endif()
get_filename_component(DTN_WINPTHREAD_DLL ${DTN_WINPTHREAD_DLL} REALPATH)
set(DTN_RUNTIME_DLLS ${DTN_WINPTHREAD_DLL})
file(COPY ${DTN_RUNTIME_DLLS} DESTINATION ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_BINDIR})

# A program the build runs under Wine (test discovery) runs in the build's own prefix,
# <build>/wine, unless WINEPREFIX names another: two Windows builds share no prefix.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR env DTN_WINEPREFIX=${PROJECT_BINARY_DIR}/wine
    ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
