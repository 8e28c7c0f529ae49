# What the Windows cross build takes from the build machine: the toml++ and CLI11 headers of
# the Debian packages, and GoogleTest built from the Debian sources with the cross compiler.

# A folder of its own holds links to the two header trees, so that no other header of the build
# machine can enter the cross build.
set(DTN_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third-party/include)
file(MAKE_DIRECTORY ${DTN_THIRD_PARTY_INCLUDE})
foreach(tree toml++ CLI)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing: install libtomlplusplus-dev libcli11-dev")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${DTN_THIRD_PARTY_INCLUDE}/${tree} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${DTN_THIRD_PARTY_INCLUDE})
add_library(CLI11::CLI11 INTERFACE IMPORTED)

set(DTN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
if(NOT EXISTS ${DTN_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "${DTN_GOOGLETEST_SOURCE} is missing: install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${DTN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# The programs find the libraries beside them, in bin/.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
