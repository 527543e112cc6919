# Writes a resource script holding an 8-bit device-independent bitmap, as a bitmap resource
# stores it (information header, 256-entry colour table, bottom-up rows), from a description:
#   width, height      pixels
#   fill_index         the colour index of every pixel
#   palette            "index:red,green,blue;..."; entries not listed are black
function(write_bitmap_resource description output resource_id)
    include("${description}")
    foreach(field width height fill_index palette)
        if(NOT DEFINED bitmap_${field})
            message(FATAL_ERROR "${description}: bitmap_${field} is not set")
        endif()
    endforeach()

    math(EXPR row_bytes "(${bitmap_width} + 3) / 4 * 4")
    math(EXPR image_bytes "${row_bytes} * ${bitmap_height}")

    foreach(index RANGE 255)
        set(colour_${index} "0x00000000L")
    endforeach()
    foreach(entry ${bitmap_palette})
        if(NOT entry MATCHES "^([0-9]+):([0-9]+),([0-9]+),([0-9]+)$")
            message(FATAL_ERROR "${description}: bad palette entry '${entry}'")
        endif()
        # A colour-table entry is blue, green, red, zero: one little-endian long.
        math(EXPR value "(${CMAKE_MATCH_2} << 16) | (${CMAKE_MATCH_3} << 8) | ${CMAKE_MATCH_4}"
             OUTPUT_FORMAT HEXADECIMAL)
        set(colour_${CMAKE_MATCH_1} "${value}L")
    endforeach()

    set(script "// Generated from ${description}; do not edit.\n")
    string(APPEND script "LANGUAGE 9, 1\n${resource_id} 2\nBEGIN\n")
    string(APPEND script "  40L, ${bitmap_width}L, ${bitmap_height}L, 1, 8, 0L, ${image_bytes}L,\n")
    string(APPEND script "  11810L, 11810L, 256L, 256L")
    foreach(index RANGE 255)
        string(APPEND script ",\n  ${colour_${index}}")
    endforeach()
    # Pixels as 16-bit words of two equal bytes; the image size is always even.
    math(EXPR pixel_pair "${bitmap_fill_index} * 257" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR word_count "${image_bytes} / 2")
    foreach(word RANGE 1 ${word_count})
        string(APPEND script ", ${pixel_pair}")
    endforeach()
    string(APPEND script "\nEND\n")
    file(CONFIGURE OUTPUT "${output}" CONTENT "${script}" @ONLY)
endfunction()
