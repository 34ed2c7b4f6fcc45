# Header-only libraries of the build machine, for a cross build: their headers are the same
# for every target, but the host's header folders must never come into a Windows compile, so
# they are copied apart and offered under the names their own packages use.

# The build machine's header folders, as its own C++ compiler searches them.
find_program(TRV4_HOST_CXX NAMES c++ g++ clang++ NO_CMAKE_FIND_ROOT_PATH REQUIRED)
execute_process(COMMAND ${TRV4_HOST_CXX} -x c++ -E -v -
                INPUT_FILE /dev/null OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE failed)
if(failed OR NOT search MATCHES "#include <...> search starts here:\n(.*)\nEnd of search list")
    message(FATAL_ERROR "${TRV4_HOST_CXX} does not tell its header folders")
endif()
string(REGEX REPLACE "\n *" ";" host_include_dirs "${CMAKE_MATCH_1}")
string(STRIP "${host_include_dirs}" host_include_dirs)

# CLI11 (Debian's libcli11-dev), as CLI11::CLI11.
find_path(TRV4_HOST_CLI11_INCLUDE CLI/CLI.hpp PATHS ${host_include_dirs}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TRV4_HOST_CLI11_INCLUDE)
    message(FATAL_ERROR "CLI11 is missing (apt-get install libcli11-dev)")
endif()
set(TRV4_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(COPY ${TRV4_HOST_CLI11_INCLUDE}/CLI DESTINATION ${TRV4_HOST_HEADERS})
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/CLI11/CLI11Config.cmake
"if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${TRV4_HOST_HEADERS}
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TRV4_HOST_HEADERS})
endif()
")
set(CLI11_DIR ${CMAKE_BINARY_DIR}/host-packages/CLI11 CACHE PATH "" FORCE)

# toml++ (Debian's libtomlplusplus-dev), as tomlplusplus::tomlplusplus. Debian builds it as a
# shared library for Linux; for Windows its headers serve alone (TOML_HEADER_ONLY).
find_path(TRV4_HOST_TOMLPLUSPLUS_INCLUDE toml++/toml.h PATHS ${host_include_dirs}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TRV4_HOST_TOMLPLUSPLUS_INCLUDE)
    message(FATAL_ERROR "toml++ is missing (apt-get install libtomlplusplus-dev)")
endif()
file(COPY ${TRV4_HOST_TOMLPLUSPLUS_INCLUDE}/toml++ DESTINATION ${TRV4_HOST_HEADERS})
file(WRITE ${CMAKE_BINARY_DIR}/host-packages/tomlplusplus/tomlplusplusConfig.cmake
"if(NOT TARGET tomlplusplus::tomlplusplus)
    add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
    set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${TRV4_HOST_HEADERS}
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TRV4_HOST_HEADERS}
        INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
endif()
")
set(tomlplusplus_DIR ${CMAKE_BINARY_DIR}/host-packages/tomlplusplus CACHE PATH "" FORCE)

# asio (Debian's libasio-dev), header-only, for trv4-poll listen: ASIO_INCLUDE_DIR as poll/
# looks for it.
find_path(TRV4_HOST_ASIO_INCLUDE asio.hpp PATHS ${host_include_dirs}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT TRV4_HOST_ASIO_INCLUDE)
    message(FATAL_ERROR "asio is missing (apt-get install libasio-dev)")
endif()
file(COPY ${TRV4_HOST_ASIO_INCLUDE}/asio ${TRV4_HOST_ASIO_INCLUDE}/asio.hpp
     DESTINATION ${TRV4_HOST_HEADERS})
set(ASIO_INCLUDE_DIR ${TRV4_HOST_HEADERS} CACHE PATH "" FORCE)
