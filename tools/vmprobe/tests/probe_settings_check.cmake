# `vmprobe settings-defaults` writes the per-user store after a first start:
# the blob's leading u32 entry count must be 68 (66 start-up defaults,
# "appQuitOnError" and "appVersion"), and "appVersion" = "1.0.3.4658" must
# be in it as UTF-16. `settings-migrate` refuses a truncated store. The full
# decoding of every entry is in probe_settings_test.cpp.
file(MAKE_DIRECTORY ${WORK_DIR})
set(out ${WORK_DIR}/defaults.bin)
file(REMOVE ${out})
execute_process(COMMAND ${PROBE} settings-defaults ${out}
    OUTPUT_VARIABLE stdout ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vmprobe settings-defaults exited with ${rc}: ${err}")
endif()
if(NOT stdout STREQUAL "entries 68\n")
    message(FATAL_ERROR "unexpected output '${stdout}'")
endif()
file(READ ${out} hex HEX)
string(SUBSTRING "${hex}" 0 8 count)
if(NOT count STREQUAL "44000000")
    message(FATAL_ERROR "entry count bytes ${count}, expected 44000000")
endif()
# "appVersion" (10 units), type 5, then "1.0.3.4658" (10 units).
set(key "0a00610070007000560065007200730069006f006e00")
string(FIND "${hex}" "${key}05000000" at)
if(at EQUAL -1)
    message(FATAL_ERROR "no text entry \"appVersion\" in ${out}")
endif()
string(FIND "${hex}" "${key}050000000a0031002e0030002e0033002e0034003600350038" at)
if(at EQUAL -1)
    message(FATAL_ERROR "\"appVersion\" is not \"1.0.3.4658\"")
endif()

file(WRITE ${WORK_DIR}/truncated.bin "ab")
execute_process(COMMAND ${PROBE} settings-migrate ${WORK_DIR}/truncated.bin ${WORK_DIR}/migrated.bin
    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 1)
    message(FATAL_ERROR "settings-migrate on a truncated store exited with ${rc}, expected 1")
endif()
if(EXISTS ${WORK_DIR}/migrated.bin)
    message(FATAL_ERROR "settings-migrate left an output for a truncated store")
endif()
