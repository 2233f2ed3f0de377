# Runs `vmprobe hash` over a few lines and compares with values worked out by
# hand: "A" -> 65, "AB" -> 65 + (66 << 3) = 593, "abc" -> 7217.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/hash_input.txt "A\nAB\nabc\nÄbc\n")
execute_process(COMMAND ${PROBE} hash
    INPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/hash_input.txt
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vmprobe hash exited with ${rc}")
endif()
# "Äbc": 0xC4 + (98 << 3) + (99 << 6) = 196 + 784 + 6336 = 7316;
# folded: (0xC4 & ~0x20 = 0xC4) + (66 << 3) + (67 << 6) = 196 + 528 + 4288 = 5012.
set(expected "65 65\n593 593\n7217 4881\n7316 5012\n")
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "unexpected output:\n${out}\nexpected:\n${expected}")
endif()
