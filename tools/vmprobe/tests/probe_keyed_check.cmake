# Writes a keyed block with `vmprobe keyed-write`, checks that it is
# well-formed XML (with xmllint when it is installed) and that
# `vmprobe keyed-read` prints exactly the values that were written.
file(MAKE_DIRECTORY ${WORK_DIR})
set(block ${WORK_DIR}/probe_block.xml)
file(REMOVE ${block})
execute_process(COMMAND ${PROBE} keyed-write ${block} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vmprobe keyed-write exited with ${rc}: ${err}")
endif()

find_program(XMLLINT xmllint)
if(XMLLINT)
    execute_process(COMMAND ${XMLLINT} --noout ${block} RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "xmllint rejects the block: ${err}")
    endif()
    # The texts as an XML tool sees them.
    execute_process(COMMAND ${XMLLINT} --xpath "string(/ProbeBlock/@company)" ${block}
        OUTPUT_VARIABLE company OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT company STREQUAL "R&D")
        message(FATAL_ERROR "xmllint reads company as '${company}'")
    endif()
    execute_process(COMMAND ${XMLLINT} --xpath "string(/ProbeBlock/@emoji)" ${block}
        OUTPUT_VARIABLE emoji OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT emoji STREQUAL "😀")
        message(FATAL_ERROR "xmllint reads emoji as '${emoji}'")
    endif()
else()
    message(STATUS "xmllint not found: well-formedness not checked")
endif()

execute_process(COMMAND ${PROBE} keyed-read ${block} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vmprobe keyed-read exited with ${rc}: ${err}")
endif()
set(expected "R&D\nsay \"hi\"\na<b>c\né\n日本\n😀\n0.10000000000000001\n0.3333333432674408\n")
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "unexpected output:\n${out}\nexpected:\n${expected}")
endif()

# A damaged block is refused, not half read.
file(READ ${block} text)
string(REPLACE "</ProbeBlock>" "</Other>" broken "${text}")
file(WRITE ${WORK_DIR}/broken_block.xml "${broken}")
execute_process(COMMAND ${PROBE} keyed-read ${WORK_DIR}/broken_block.xml RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
    message(FATAL_ERROR "keyed-read accepted a block whose end tag does not match")
endif()
