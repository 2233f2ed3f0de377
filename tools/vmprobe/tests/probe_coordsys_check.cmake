# `vmprobe cs-transform` against cs2cs (when installed, else against values
# cs2cs gave once), and `vmprobe sensor-load` on whole, truncated and
# damaged sensor databases.

# A decimal text with up to 6 decimals as an integer number of millionths.
function(to_micro text out)
    string(STRIP "${text}" text)
    set(sign "")
    if(text MATCHES "^-")
        set(sign "-")
        string(SUBSTRING "${text}" 1 -1 text)
    endif()
    if(NOT text MATCHES "^([0-9]+)(\\.([0-9]*))?$")
        message(FATAL_ERROR "not a number: '${text}'")
    endif()
    set(whole "${CMAKE_MATCH_1}")
    set(fraction "${CMAKE_MATCH_3}000000")
    string(SUBSTRING "${fraction}" 0 6 fraction)
    math(EXPR value "${sign}(${whole} * 1000000 + ${fraction})")
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# Compares two lists of three numbers within 1 mm (1000 millionths).
function(expect_close actual expected what)
    string(REGEX REPLACE "[ \t\n]+" ";" a "${actual}")
    string(REGEX REPLACE "[ \t\n]+" ";" e "${expected}")
    list(FILTER a EXCLUDE REGEX "^$")
    list(FILTER e EXCLUDE REGEX "^$")
    list(LENGTH a na)
    if(NOT na EQUAL 3)
        message(FATAL_ERROR "${what}: expected three numbers, got '${actual}'")
    endif()
    foreach(i RANGE 2)
        list(GET a ${i} x)
        list(GET e ${i} y)
        to_micro("${x}" mx)
        to_micro("${y}" my)
        math(EXPR d "${mx} - ${my}")
        if(d LESS -1000 OR d GREATER 1000)
            message(FATAL_ERROR "${what}: got '${actual}', expected '${expected}'")
        endif()
    endforeach()
endfunction()

set(geographic "+proj=longlat +datum=WGS84 +no_defs")
set(geocentric "+proj=geocent +datum=WGS84 +no_defs")
set(utm "+proj=utm +zone=32 +datum=WGS84 +no_defs")
# Point, target, and what cs2cs 9.1.1 printed for it.
set(cases
    "9.5 47.25 410.5|geocentric|4278110.768785 715910.217988 4660976.820269"
    "-122.4 37.8 -20|geocentric|-2703808.786965 -4260520.909825 3887914.907130"
    "-70.25 -33.5 1500.25|geocentric|1799514.864133 -5012064.035264 -3501162.331485"
    "9.5 47.25 410.5|utm|537835.077403 5233067.540993 410.500000"
    "12.0 -33.5 0|utm|778706.265734 -3710748.657978 0.000000")

find_program(CS2CS cs2cs)
foreach(c IN LISTS cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 point)
    list(GET parts 1 target)
    list(GET parts 2 expected)
    string(REPLACE " " ";" xyz "${point}")
    execute_process(COMMAND ${PROBE} cs-transform "${geographic}" "${${target}}" ${xyz}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cs-transform ${point} to ${target} exited ${rc}: ${err}")
    endif()
    if(CS2CS)
        string(REPLACE " " ";" projArgs "${geographic} +to ${${target}}")
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${point}"
            COMMAND ${CS2CS} -f %.6f ${projArgs}
            OUTPUT_VARIABLE expected RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "cs2cs failed on ${point}")
        endif()
    endif()
    expect_close("${out}" "${expected}" "${point} to ${target}")
    # And back again.
    string(REGEX REPLACE "[ \t\n]+" ";" outList "${out}")
    list(FILTER outList EXCLUDE REGEX "^$")
    execute_process(COMMAND ${PROBE} cs-transform "${${target}}" "${geographic}" ${outList}
        OUTPUT_VARIABLE back ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cs-transform back from ${target} exited ${rc}: ${err}")
    endif()
    expect_close("${back}" "${point}" "${point} back from ${target}")
endforeach()

foreach(bad "+proj=nonsense" "" "EPSG:999999999")
    execute_process(COMMAND ${PROBE} cs-transform "${bad}" "${geocentric}" 1 2 3
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(rc EQUAL 0 OR err STREQUAL "")
        message(FATAL_ERROR "cs-transform accepted the system '${bad}'")
    endif()
endforeach()
execute_process(COMMAND ${PROBE} cs-transform "${geographic}" "${geocentric}" 10 95 0
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR err STREQUAL "")
    message(FATAL_ERROR "cs-transform converted latitude 95: ${out}")
endif()

# sensor-load.
file(MAKE_DIRECTORY ${WORK_DIR})
set(db "<?xml version=\"1.0\"?>\n<cameras>\n  <camera model=\"Cam\" ccdWidth=\"23.5\" GPSMode=\"exact\">\n    <lens model=\"L\" type=\"brown\" focal=\"24\" c1=\"0.1\"/>\n  </camera>\n</cameras>\n")
file(WRITE ${WORK_DIR}/sensorsdb.xml "${db}")
execute_process(COMMAND ${PROBE} sensor-load ${WORK_DIR}/sensorsdb.xml Cam
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^stamp [0-9]+\nwidth 23.5\ngps 3\n$")
    message(FATAL_ERROR "sensor-load of a whole file: rc ${rc}, '${out}' ${err}")
endif()
string(LENGTH "${db}" length)
string(FIND "${db}" "<cameras>" start)
math(EXPR start "${start} + 10")
math(EXPR last "${length} - 3")
foreach(cut RANGE ${start} ${last} 7)
    string(SUBSTRING "${db}" 0 ${cut} part)
    file(WRITE ${WORK_DIR}/truncated.xml "${part}")
    execute_process(COMMAND ${PROBE} sensor-load ${WORK_DIR}/truncated.xml
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(rc EQUAL 0 OR err STREQUAL "")
        message(FATAL_ERROR "sensor-load accepted the file cut at ${cut}")
    endif()
endforeach()
foreach(damage "ccdWidth=\"1200\"" "GPSMode=\"often\"" "ccdWidth=\"1\" model")
    string(REPLACE "ccdWidth=\"23.5\"" "${damage}" damaged "${db}")
    file(WRITE ${WORK_DIR}/damaged.xml "${damaged}")
    execute_process(COMMAND ${PROBE} sensor-load ${WORK_DIR}/damaged.xml
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(rc EQUAL 0 OR err STREQUAL "")
        message(FATAL_ERROR "sensor-load accepted the damage ${damage}")
    endif()
endforeach()
execute_process(COMMAND ${PROBE} sensor-load ${WORK_DIR}/missing.xml
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR err STREQUAL "")
    message(FATAL_ERROR "sensor-load accepted a missing file")
endif()
