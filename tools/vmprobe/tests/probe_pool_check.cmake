# Runs many tasks of random cost on a worker pool; the tasks themselves
# measure the costs running at once, which must stay within the budget.
execute_process(COMMAND ${PROBE} pool --threads 8 --budget 1000 --tasks 2000 --seed 1
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vmprobe pool exited with ${rc}: ${out}${err}")
endif()
if(NOT out MATCHES "^ran 2000 max-granted ([0-9]+)\n$")
    message(FATAL_ERROR "unexpected output: '${out}'")
endif()
if(CMAKE_MATCH_1 GREATER 1000)
    message(FATAL_ERROR "max-granted ${CMAKE_MATCH_1} exceeds the budget of 1000")
endif()
execute_process(COMMAND ${PROBE} pool --tasks -5 RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
    message(FATAL_ERROR "a malformed task count must fail")
endif()
