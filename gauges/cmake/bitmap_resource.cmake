# Writes a resource script holding the background bitmap of a gauge, an 8-bit device-independent
# bitmap as a bitmap resource stores it (information header, 256-entry colour table, bottom-up
# rows padded to 4 bytes), from two facts of the gauge's design header:
#   frame::Size size = {.width = W, .height = H};                  pixels
#   frame::BackgroundColour background = {.index = I, .red = R, .green = G, .blue = B};
# every pixel colour index I, which the colour table makes R, G, B; the other entries are black.
function(write_bitmap_resource design output resource_id)
    file(READ "${design}" text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${design}")
    set(space "[ \t\r\n]*")
    set(number "${space}([0-9]+)${space}")
    if(NOT text MATCHES "Size${space}size${space}=${space}{${space}\\.width${space}=${number},${space}\\.height${space}=${number}}")
        message(FATAL_ERROR "${design}: no 'frame::Size size = {.width = W, .height = H};': "
                            "the background bitmap's size")
    endif()
    set(width ${CMAKE_MATCH_1})
    set(height ${CMAKE_MATCH_2})
    if(NOT text MATCHES "BackgroundColour${space}background${space}=${space}{${space}\\.index${space}=${number},${space}\\.red${space}=${number},${space}\\.green${space}=${number},${space}\\.blue${space}=${number}}")
        message(FATAL_ERROR "${design}: no 'frame::BackgroundColour background = {.index = I, "
                            ".red = R, .green = G, .blue = B};': the background bitmap's colour")
    endif()
    set(fill_index ${CMAKE_MATCH_1})
    set(red ${CMAKE_MATCH_2})
    set(green ${CMAKE_MATCH_3})
    set(blue ${CMAKE_MATCH_4})
    foreach(value IN ITEMS ${fill_index} ${red} ${green} ${blue})
        if(value GREATER 255)
            message(FATAL_ERROR "${design}: the background's index and colours go up to 255")
        endif()
    endforeach()
    if(width EQUAL 0 OR height EQUAL 0)
        message(FATAL_ERROR "${design}: the size is ${width} x ${height}: no pixel")
    endif()
    # A colour-table entry is blue, green, red, zero: one little-endian long.
    math(EXPR fill_colour "(${red} << 16) | (${green} << 8) | ${blue}" OUTPUT_FORMAT HEXADECIMAL)

    math(EXPR row_bytes "(${width} + 3) / 4 * 4")
    math(EXPR image_bytes "${row_bytes} * ${height}")

    set(script "// Generated from ${design}; do not edit.\n")
    string(APPEND script "LANGUAGE 9, 1\n${resource_id} 2\nBEGIN\n")
    string(APPEND script "  40L, ${width}L, ${height}L, 1, 8, 0L, ${image_bytes}L,\n")
    string(APPEND script "  11810L, 11810L, 256L, 256L")
    foreach(index RANGE 255)
        if(index EQUAL fill_index)
            string(APPEND script ",\n  ${fill_colour}L")
        else()
            string(APPEND script ",\n  0x00000000L")
        endif()
    endforeach()
    # Pixels as 16-bit words of two equal bytes; the image size is always even.
    math(EXPR pixel_pair "${fill_index} * 257" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR word_count "${image_bytes} / 2")
    foreach(word RANGE 1 ${word_count})
        string(APPEND script ", ${pixel_pair}")
    endforeach()
    string(APPEND script "\nEND\n")
    file(CONFIGURE OUTPUT "${output}" CONTENT "${script}" @ONLY)
endfunction()
