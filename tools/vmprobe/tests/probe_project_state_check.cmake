# Runs `vmprobe project-state` through a new project, a modification and
# saves under both kinds of name, and checks the window titles and the
# initial render scene it prints.
function(expect_title expected)
    execute_process(COMMAND ${PROBE} project-state ${ARGN} --title
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "vmprobe project-state ${ARGN} exited with ${rc}: ${err}")
    endif()
    if(NOT out STREQUAL "title: ${expected}\n")
        message(FATAL_ERROR "vmprobe project-state ${ARGN}: got '${out}', expected 'title: ${expected}'")
    endif()
endfunction()

expect_title("New project - Veldmark" --new)
expect_title("New project* - Veldmark" --new --modify)
expect_title("Site - Veldmark" --new --save-path Site.VMPROJ)
expect_title("site.final - Veldmark" --new --modify --save-path site.final)
expect_title("Site - Veldmark" --new --save-path /some/folder/Site.vmproj)

execute_process(COMMAND ${PROBE} project-state --new --title --dump-scene
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vmprobe project-state --dump-scene exited with ${rc}: ${err}")
endif()
set(expected [=[title: New project - Veldmark
grid
reconstruction
reconstruction\geometry
reconstruction\cameras
reconstruction\residuals
reconstruction\models
lights
lights\light0
light 0 0.408248 0.707107 0.577350 0xFF4E87B4
lights\light1
light 1 0.408248 -0.707107 0.577350 0xFFB4B4B4
lights\light2
light 2 -0.816497 0.000000 0.577350 0xFFB49C7D
lights\light3
light 3 0.000000 0.000000 -1.000000 0xFF803521
]=])
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "scene dump:\n${out}\nexpected:\n${expected}")
endif()

execute_process(COMMAND ${PROBE} project-state --save-path RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
    message(FATAL_ERROR "a missing save path must exit 2, got ${rc}")
endif()
execute_process(COMMAND ${PROBE} project-state --bogus RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 2)
    message(FATAL_ERROR "an unknown option must exit 2, got ${rc}")
endif()
