# Writes OUTPUT, a C++ source whose function NAMESPACE::FUNCTION(), declared in HEADER, returns
# FILES (NAME=PATH pairs) as embedded files (embed_files.cmake), remade when any of them changes.
function(gaugehost_embed_files output function header namespace comment)
    set(pairs "")
    set(paths "")
    foreach(pair IN LISTS ARGN)
        string(APPEND pairs "|${pair}")
        string(REGEX REPLACE "^[^=]*=" "" path "${pair}")
        list(APPEND paths "${path}")
    endforeach()
    set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_files.cmake")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${output}" "-DFUNCTION=${function}"
                "-DHEADER=${header}" "-DNAMESPACE=${namespace}" "-DFILES=${pairs}"
                -P "${script}"
        DEPENDS ${paths} "${script}"
        COMMENT "gaugehost: ${comment}"
        VERBATIM)
endfunction()
