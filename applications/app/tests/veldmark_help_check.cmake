# The program's -help: exit 0, a title, the usage lines, the keywords under
# their group titles, worked examples and where the log is. (The unit test
# of the help holds its keyword list to the batch's keyword table.) /help
# answers the same; an unknown parameter fails with one line on stderr.
execute_process(COMMAND ${PROGRAM} -help OUTPUT_VARIABLE help ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "Veldmark -help: exit ${rc}, stderr '${err}'")
endif()
if(NOT help MATCHES "^Veldmark [0-9]+\\.[0-9]+ - " OR NOT help MATCHES "\nusage: Veldmark -help\n")
    message(FATAL_ERROR "Veldmark -help lacks its title or usage line:\n${help}")
endif()
foreach(group Project Inputs Alignment Model "Texture and orthophoto" Export Settings Program Examples)
    if(NOT help MATCHES "\n${group}\n  ")
        message(FATAL_ERROR "Veldmark -help lacks the group '${group}':\n${help}")
    endif()
endforeach()
foreach(line "  -addFolder FOLDER +adds the images of FOLDER" "  -set NAME=VALUE +changes one setting"
        "    Veldmark -addFolder photos -align -save photos.vmproj\n" "Veldmark\\.log")
    if(NOT help MATCHES "${line}")
        message(FATAL_ERROR "Veldmark -help lacks '${line}':\n${help}")
    endif()
endforeach()

execute_process(COMMAND ${PROGRAM} /help OUTPUT_VARIABLE slashHelp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT slashHelp STREQUAL help)
    message(FATAL_ERROR "Veldmark /help: exit ${rc}, output differs from -help")
endif()

execute_process(COMMAND ${PROGRAM} -no-such-parameter OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 1 OR NOT out STREQUAL ""
   OR NOT err STREQUAL "Veldmark: -no-such-parameter: unknown keyword (Veldmark -help lists them)\n")
    message(FATAL_ERROR "an unknown parameter must fail with one line on stderr: exit ${rc}, stderr '${err}'")
endif()
