# The program exports the 32-bit data symbol NvOptimusEnablementCuda, by
# which hybrid-graphics drivers pick the discrete device.
execute_process(COMMAND ${NM} -D --defined-only ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
if(NOT symbols MATCHES "[0-9a-f]+ [BDGS] NvOptimusEnablementCuda\n")
    message(FATAL_ERROR "Veldmark does not export NvOptimusEnablementCuda as data:\n${symbols}")
endif()
