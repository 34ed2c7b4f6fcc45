# The web console's libraries for the Windows cross build, none of which Debian packages for
# mingw-w64 (tools/windows.sh fetches and builds them into its cache):
#   - libsodium, cross-built from Debian's source as a static library (TRV4_SODIUM_PREFIX: its
#     install prefix, with include/ and lib/libsodium.a);
#   - cpp-httplib, whose Debian package holds a split header for its Linux library: Debian's
#     source has the whole header-only httplib.h (TRV4_HTTPLIB_SOURCE: that source's folder);
#   - Chart.js, Debian's own file (libjs-chart.js), copied beside the programs.
set(TRV4_SODIUM_PREFIX "" CACHE PATH "libsodium cross-built for Windows (include/, lib/)")
set(TRV4_HTTPLIB_SOURCE "" CACHE PATH "cpp-httplib's source (the header-only httplib.h)")

if(EXISTS "${TRV4_SODIUM_PREFIX}/lib/libsodium.a")
    add_library(trv4_windows_sodium STATIC IMPORTED GLOBAL)
    set_target_properties(trv4_windows_sodium PROPERTIES
        IMPORTED_LOCATION ${TRV4_SODIUM_PREFIX}/lib/libsodium.a
        INTERFACE_INCLUDE_DIRECTORIES ${TRV4_SODIUM_PREFIX}/include
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TRV4_SODIUM_PREFIX}/include
        INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
        # randombytes' Windows source: RtlGenRandom (SystemFunction036) of advapi32.
        INTERFACE_LINK_LIBRARIES advapi32)
endif()

if(EXISTS "${TRV4_HTTPLIB_SOURCE}/httplib.h")
    # The header alone, apart from the rest of its source tree.
    file(COPY ${TRV4_HTTPLIB_SOURCE}/httplib.h DESTINATION ${CMAKE_BINARY_DIR}/httplib-header)
    add_library(trv4_windows_httplib INTERFACE IMPORTED GLOBAL)
    set_target_properties(trv4_windows_httplib PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/httplib-header
        INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/httplib-header
        INTERFACE_LINK_LIBRARIES ws2_32)
endif()

# Chart.js as Debian installs it (libjs-chart.js), beside the programs: the server serves it
# from there on Windows, and the setup program installs it with them.
set(TRV4_WINDOWS_CHART_JS /usr/share/javascript/chart.js/chart.min.js CACHE FILEPATH
    "Chart.js for the Windows programs' folder")
if(EXISTS "${TRV4_WINDOWS_CHART_JS}")
    # Under the name the program looks for (web/ChartScriptPathWin32.cpp).
    file(COPY_FILE ${TRV4_WINDOWS_CHART_JS} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/chart.min.js)
else()
    set(TRV4_WINDOWS_CHART_JS "")
endif()
