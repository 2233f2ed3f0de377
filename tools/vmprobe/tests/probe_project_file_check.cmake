# Runs `vmprobe project-file dispatch` over paths whose last dot lies in the
# extension, in a folder name or in the middle of a file name.
set(cases
    "/w/scan.OUT|project /w/scan.OUT"
    "/w/bundle.out|bundler /w/bundle.out"
    "/w/protocol.txt|tritop /w/protocol.txt"
    "/w/data.old/site|project /w/data.old/site.vmproj"
    "/w/site.old.vmproj|project /w/site.old.vmproj"
    "/w/site|project /w/site.vmproj")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 path)
    list(GET parts 1 expected)
    execute_process(COMMAND ${PROBE} project-file dispatch ${path}
        OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "${expected}\n")
        message(FATAL_ERROR "dispatch ${path}: exit ${rc}, output '${out}', expected '${expected}'")
    endif()
endforeach()
