# Header-only libraries of the build machine, for a cross build: their headers are the same
# for every target, but the host's /usr/include must never come into a Windows compile, so
# they are copied apart and offered under the names their own packages use.

# CLI11 (Debian's libcli11-dev), as CLI11::CLI11.
if(NOT EXISTS /usr/include/CLI/CLI.hpp)
    message(FATAL_ERROR "CLI11 is missing (apt-get install libcli11-dev)")
endif()
set(TRV4_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(COPY /usr/include/CLI DESTINATION ${TRV4_HOST_HEADERS})
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/CLI11/CLI11Config.cmake
"if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${TRV4_HOST_HEADERS}
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TRV4_HOST_HEADERS})
endif()
")
set(CLI11_DIR ${CMAKE_BINARY_DIR}/host-packages/CLI11 CACHE PATH "" FORCE)
