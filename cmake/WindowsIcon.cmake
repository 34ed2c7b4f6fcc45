# trv4_windows_icon(target svg): the drawing as the Windows program's icon, an .ico with the
# sizes Explorer, the Start menu and the title bar ask for (16 to 256 pixels, the largest as
# PNG), built into the executable as IDI_ICON1, the resource Qt also takes for its windows.
# The .ico lands in <build>/packaging/TRV4_Monitor.ico for the setup program. Needs
# rsvg-convert (librsvg2-bin) and icotool (icoutils), or else ImageMagick's magick (on Windows
# itself); without them the program has no icon.
function(trv4_windows_icon target svg)
    find_program(RSVG_CONVERT rsvg-convert)
    find_program(ICOTOOL icotool)
    find_program(MAGICK magick)
    set(sizes 16 20 24 32 40 48 64 256)
    set(folder ${CMAKE_BINARY_DIR}/packaging/icon)
    set(ico ${CMAKE_BINARY_DIR}/packaging/${target}.ico)
    if(RSVG_CONVERT AND ICOTOOL)
        set(small "")
        foreach(size IN LISTS sizes)
            set(picture ${folder}/${size}.png)
            add_custom_command(OUTPUT ${picture}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
                COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${picture} ${svg}
                DEPENDS ${svg} VERBATIM)
            if(NOT size EQUAL 256)
                list(APPEND small ${picture})
            endif()
        endforeach()
        add_custom_command(OUTPUT ${ico}
            COMMAND ${ICOTOOL} -c -o ${ico} ${small} --raw=${folder}/256.png
            DEPENDS ${small} ${folder}/256.png VERBATIM)
    elseif(MAGICK)
        string(REPLACE ";" "," size_list "${sizes}")
        add_custom_command(OUTPUT ${ico}
            COMMAND ${MAGICK} -background none ${svg} -define icon:auto-resize=${size_list} ${ico}
            DEPENDS ${svg} VERBATIM)
    else()
        message(STATUS "no rsvg-convert and icotool, nor magick: ${target} has no icon")
        return()
    endif()
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-icon.rc)
    file(WRITE ${rc} "IDI_ICON1 ICON \"${ico}\"\n")
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${ico})
    add_custom_target(${target}_icon DEPENDS ${ico})
    add_dependencies(${target} ${target}_icon)
    target_sources(${target} PRIVATE ${rc})
    set_property(GLOBAL PROPERTY TRV4_WINDOWS_ICON ${ico})
endfunction()
