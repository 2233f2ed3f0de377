# The program's -help: exit 0 and a description that names every library
# group the build holds (GROUPS, comma-separated), so adding a group without
# saying what it does fails here. /help answers the same; an unknown
# parameter fails with the usage on stderr.
execute_process(COMMAND ${PROGRAM} -help OUTPUT_VARIABLE help ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "Veldmark -help: exit ${rc}, stderr '${err}'")
endif()
if(NOT help MATCHES "^Veldmark [0-9]+\\.[0-9]+ - " OR NOT help MATCHES "\nusage: Veldmark -help\n")
    message(FATAL_ERROR "Veldmark -help lacks its title or usage line:\n${help}")
endif()
string(REPLACE "," ";" groups "${GROUPS}")
list(LENGTH groups groupCount)
if(groupCount EQUAL 0)
    message(FATAL_ERROR "no library groups given")
endif()
foreach(group IN LISTS groups)
    if(NOT help MATCHES "\n  ${group} +[^\n]")
        message(FATAL_ERROR "Veldmark -help does not say what '${group}' does:\n${help}")
    endif()
endforeach()

execute_process(COMMAND ${PROGRAM} /help OUTPUT_VARIABLE slashHelp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT slashHelp STREQUAL help)
    message(FATAL_ERROR "Veldmark /help: exit ${rc}, output differs from -help")
endif()

execute_process(COMMAND ${PROGRAM} -no-such-parameter OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err MATCHES "unknown parameter '-no-such-parameter'"
   OR NOT err MATCHES "usage: Veldmark")
    message(FATAL_ERROR "an unknown parameter must fail with the usage on stderr: exit ${rc}, stderr '${err}'")
endif()
