# Test programs of a cross build for Windows run under Wine: the launcher on the PATH (Debian's
# wine picks its 64-bit loader for 64-bit programs).
find_program(TRV4_WINE NAMES wine64 wine NO_CMAKE_FIND_ROOT_PATH)
if(TRV4_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TRV4_WINE})
endif()
