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
