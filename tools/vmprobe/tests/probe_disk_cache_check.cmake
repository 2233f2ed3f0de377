# Fills a disk cache through `vmprobe disk-cache` (2,000 entries, 10
# renamed, 5 exported) and checks the folder from outside: the index and
# 1,995 entry files named %08x_%08x, the five exported files in exported/,
# nothing else. Then a truncated and a foreign "index.ovdb" each make the
# next open start a new, empty index without failing.
set(dir ${WORK_DIR}/cache)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${PROBE} disk-cache --folder ${dir} --create 2000 --rename 10 --export 5 --close
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vmprobe disk-cache exited with ${rc}: ${err}")
endif()
foreach(expected "created 2000" "renamed 10" "exported 5" "closed")
    string(FIND "${out}" "${expected}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "missing '${expected}' in output '${out}'")
    endif()
endforeach()

file(GLOB names RELATIVE ${dir} ${dir}/*)
set(entries 0)
set(index_seen FALSE)
set(exported_seen FALSE)
foreach(name IN LISTS names)
    if(name MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]_[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
        math(EXPR entries "${entries} + 1")
    elseif(name STREQUAL "index.ovdb")
        set(index_seen TRUE)
    elseif(name STREQUAL ".lock")
        # the lock of the run that used the folder
    elseif(name STREQUAL "exported" AND IS_DIRECTORY ${dir}/exported)
        set(exported_seen TRUE)
    else()
        message(FATAL_ERROR "unexpected file '${name}' in the cache folder")
    endif()
endforeach()
if(NOT entries EQUAL 1995 OR NOT index_seen OR NOT exported_seen)
    message(FATAL_ERROR "entry files ${entries} (expected 1995), index ${index_seen}, exported folder ${exported_seen}")
endif()
file(GLOB exported RELATIVE ${dir}/exported ${dir}/exported/*)
list(LENGTH exported exported_count)
if(NOT exported_count EQUAL 5)
    message(FATAL_ERROR "exported files: '${exported}'")
endif()
file(READ ${dir}/exported/entry_1999.bin text)
if(NOT text STREQUAL "entry 1999\n")
    message(FATAL_ERROR "exported entry holds '${text}'")
endif()

# The index header: "TBDB", version 1, three counters, 64-bit count 1995.
file(READ ${dir}/index.ovdb head LIMIT 28 HEX)
string(SUBSTRING "${head}" 0 16 tag_and_version)
string(SUBSTRING "${head}" 40 16 count)
if(NOT tag_and_version STREQUAL "5442444201000000" OR NOT count STREQUAL "cb07000000000000")
    message(FATAL_ERROR "index header ${head}")
endif()

# Before the damage every key is found; after it none is, and nothing fails.
execute_process(COMMAND ${PROBE} disk-cache --folder ${dir} --lookup 2000
    OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "found 1995\n")
    message(FATAL_ERROR "lookup in the intact cache: exit ${rc}, '${out}'")
endif()
foreach(damage "TBDB" "not an index at all, just some text of sufficient length")
    file(WRITE ${dir}/index.ovdb "${damage}")
    execute_process(COMMAND ${PROBE} disk-cache --folder ${dir} --lookup 2000 --close
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "found 0\n")
        message(FATAL_ERROR "damaged index '${damage}': exit ${rc}, '${out}' ${err}")
    endif()
endforeach()
