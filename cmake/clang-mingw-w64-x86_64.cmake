# Cross build for 64-bit Windows with clang (target x86_64-w64-windows-gnu), against the same
# MinGW-w64 headers and libraries and the same C++ runtime (GCC's libstdc++ of the -posix thread
# model) as cmake/mingw-w64-x86_64.cmake, linked by lld.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DTN_CLANG_TARGET x86_64-w64-windows-gnu)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${DTN_CLANG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${DTN_CLANG_TARGET})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

# The MinGW-w64 tree is the sysroot: its headers and import libraries, and nothing of the build
# machine's /usr/include or /usr/lib, which clang would add otherwise.
set(CMAKE_SYSROOT /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++ lies in the MinGW GCC's own folder (lib/gcc/x86_64-w64-mingw32/<version>-posix),
# which clang 14 does not find by itself: its headers and libraries are taken from what that GCC
# says it searches.
set(DTN_MINGW_GXX x86_64-w64-mingw32-g++-posix)
execute_process(COMMAND ${DTN_MINGW_GXX} -print-libgcc-file-name
  OUTPUT_VARIABLE DTN_MINGW_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS "${DTN_MINGW_LIBGCC}")
  message(FATAL_ERROR "${DTN_MINGW_GXX} is missing: install g++-mingw-w64-x86-64-posix")
endif()
get_filename_component(DTN_MINGW_GCC_LIB_DIR ${DTN_MINGW_LIBGCC} DIRECTORY)
execute_process(COMMAND ${DTN_MINGW_GXX} -v -E -x c++ /dev/null
  OUTPUT_QUIET ERROR_VARIABLE DTN_MINGW_SEARCH)
string(REGEX MATCH "#include <...> search starts here:\n(.*)End of search list" _ "${DTN_MINGW_SEARCH}")
string(REGEX MATCHALL "[^ \n]+/include/c\\+\\+[^ \n]*" DTN_LIBSTDCXX_INCLUDE "${CMAKE_MATCH_1}")
if(NOT DTN_LIBSTDCXX_INCLUDE)
  message(FATAL_ERROR "${DTN_MINGW_GXX} names no libstdc++ header folder")
endif()
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${DTN_LIBSTDCXX_INCLUDE})

# The thread-local variables of GCC's libstdc++ (those of std::call_once among them) are emulated
# ones (__emutls_v.*), the only kind GCC makes for this target: clang makes the same kind with
# -femulated-tls, so that both sides of the library reach the same variables. -pthread is what
# the -posix GCC does by default: _REENTRANT, and libwinpthread linked.
set(CMAKE_C_FLAGS_INIT "-femulated-tls -pthread")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls -pthread")

# The C++ runtime is linked in, so that the programs need no MinGW DLL but libwinpthread's,
# which the build copies beside them (cmake/Windows.cmake).
set(DTN_CLANG_LINK "-fuse-ld=lld-14 -pthread -L${DTN_MINGW_GCC_LIB_DIR} -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${DTN_CLANG_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${DTN_CLANG_LINK}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${DTN_CLANG_LINK}")

# Test programs run under Wine, at build time (test discovery) and in CTest.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
