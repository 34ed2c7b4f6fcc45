# Cross build for 64-bit Windows with Debian's mingw-w64. The -posix compilers are used because
# their libstdc++ has std::thread and std::mutex (winpthreads), which the core needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRV4_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRV4_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRV4_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TRV4_MINGW_TRIPLET}-windres)

# Libraries and headers come from the mingw sysroot (and any prefix added to the root path, such
# as a cross-built Qt); programs run at build time are the host's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TRV4_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs built here run under Wine (cmake/Wine.cmake): not part of the toolchain, which
# a cross-built Qt keeps a copy of.
