# One library per layer. A layer's sources see only the headers of the layer itself and of the
# layers it links: headers are named "<layer>/Header.h", and a layer's include root
# (<build>/include/<layer>) holds nothing but a link named <layer> to its folder. A library
# that links a layer gets that root through the link; any other layer's header is not found,
# so an include that goes up or sideways does not compile. Every header of a layer is also
# compiled once by itself inside the layer, so a header that only higher layers include is held
# to the same rule (TRV4_CHECK_HEADERS: the test build checks them; builds of the same sources
# for the package, the sanitizers and Windows leave it out).

# A folder may hold layers of its own in subfolders (poll/list, poll/batch, ...): each is a
# library trv4_<folder with _ for />, with an include root of its own (<build>/include/poll-list
# holds the link poll/list), so the same rules hold between them. A layer links only layers made before it (add_subdirectory goes from the
# bottom up); trv4_check_layer_order, run once the whole project is read, refuses any other
# link, so no layer links one above it and no two layers link each other.

# trv4_layer_include_root(<target> <folder>)
# Gives target the include root of folder (the source folder of that name under the project).
function(trv4_layer_include_root target folder)
    string(REPLACE "/" "-" root_name ${folder})
    set(root ${PROJECT_BINARY_DIR}/include/${root_name})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${root}/${folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    target_include_directories(${target} PUBLIC ${root})
    set_property(GLOBAL APPEND PROPERTY TRV4_LAYERS ${target})
endfunction()

# trv4_check_layer_order()
# Every layer's links to other layers name only layers made before it.
function(trv4_check_layer_order)
    get_property(layers GLOBAL PROPERTY TRV4_LAYERS)
    set(below "")
    foreach(layer IN LISTS layers)
        get_target_property(links ${layer} LINK_LIBRARIES)
        if(links)
            foreach(link IN LISTS links)
                if(link IN_LIST layers AND NOT link IN_LIST below)
                    message(FATAL_ERROR "${layer} links ${link}, which is not below it")
                endif()
            endforeach()
        endif()
        list(APPEND below ${layer})
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL trv4_check_layer_order)

# trv4_layer_sources(<variable> <folder> [SUBFOLDERS sub...])
# The shared sources of folder (and its subfolders), and this platform's backends (*Posix.cpp,
# *Win32.cpp); main.cpp is left to the program.
function(trv4_layer_sources variable folder)
    cmake_parse_arguments(L "" "" "SUBFOLDERS" ${ARGN})
    set(dirs ${PROJECT_SOURCE_DIR}/${folder})
    foreach(sub IN LISTS L_SUBFOLDERS)
        list(APPEND dirs ${PROJECT_SOURCE_DIR}/${folder}/${sub})
    endforeach()
    if(WIN32)
        set(other_platform "Posix\\.(cpp|h)$")
    else()
        set(other_platform "Win32\\.(cpp|h)$")
    endif()
    set(sources "")
    foreach(dir IN LISTS dirs)
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
        list(FILTER found EXCLUDE REGEX "${other_platform}|/main\\.cpp$")
        list(APPEND sources ${found})
    endforeach()
    set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# trv4_check_headers(<target> <folder> <headers...>)
# Compiles each header by itself with target's include roots: an include of a layer that
# target does not link fails here, even when no source of target includes that header.
function(trv4_check_headers target folder)
    if(NOT TRV4_CHECK_HEADERS)
        return()
    endif()
    set(checks "")
    foreach(header IN LISTS ARGN)
        if(NOT header MATCHES "\\.h$")
            continue()
        endif()
        file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${header})
        string(MAKE_C_IDENTIFIER ${name} id)
        set(check ${CMAKE_CURRENT_BINARY_DIR}/header-checks/${id}.cpp)
        file(CONFIGURE OUTPUT ${check} CONTENT "#include \"${name}\"\n" @ONLY)
        list(APPEND checks ${check})
    endforeach()
    target_sources(${target} PRIVATE ${checks})
endfunction()

# trv4_add_layer(<folder> [SUBFOLDERS sub...] [EXCLUDE regex] [LINKS libs...])
# The static library trv4_<folder> (for poll/list trv4_poll_list) of the folder's sources, its
# include root, its header checks, linked PUBLIC to LINKS: the layers below it and the libraries
# it uses.
function(trv4_add_layer folder)
    cmake_parse_arguments(L "" "EXCLUDE" "SUBFOLDERS;LINKS" ${ARGN})
    trv4_layer_sources(sources ${folder} SUBFOLDERS ${L_SUBFOLDERS})
    if(L_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
    endif()
    string(REPLACE "/" "_" name ${folder})
    set(target trv4_${name})
    add_library(${target} STATIC ${sources})
    trv4_layer_include_root(${target} ${folder})
    trv4_check_headers(${target} ${folder} ${sources})
    target_link_libraries(${target} PUBLIC ${L_LINKS})
endfunction()
