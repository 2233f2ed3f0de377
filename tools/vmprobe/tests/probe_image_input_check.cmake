# `vmprobe image-input` on a photograph of the sceaux-castle set (skipped
# when the data is not there): the EXIF values, a second --cache run served
# from "ovmeta.db", and damaged images, caches and side files answered with
# an error or a stale entry, never a crash.

set(photo "${DATA_DIR}/sceaux-castle/images/100_7100.JPG")
if(NOT EXISTS "${photo}")
    message(STATUS "skipped: ${photo} is not there")
    return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${photo}" DESTINATION "${WORK_DIR}")
set(image "${WORK_DIR}/100_7100.JPG")

# Runs the probe; `code` must match `accepted` (a crash gives a text, not 0 or 1).
function(probe out accepted)
    execute_process(COMMAND "${PROBE}" image-input ${ARGN}
                    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
    if(NOT code MATCHES "${accepted}")
        message(FATAL_ERROR "image-input ${ARGN}: exit '${code}', expected ${accepted}\n${output}${errors}")
    endif()
    set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(expect_field output field value)
    string(FIND "${output}" "\"${field}\": ${value}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "expected \"${field}\": ${value} in\n${output}")
    endif()
endfunction()

set(expected
    "width=2832" "height=2128" "cameraName=\"EASTMAN KODAK COMPANY KODAK Z612 ZOOM DIGITAL CAMERA\""
    "focalMm=5.85" "focalNormalized=1" "focal35=35" "latitude=null" "longitude=null" "altitude=null"
    "captureTime=129313681870000000")

probe(first "^0$" --cache "${image}")
foreach(pair IN LISTS expected)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    expect_field("${first}" "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()
expect_field("${first}" fromCache false)
if(NOT EXISTS "${WORK_DIR}/ovmeta.db")
    message(FATAL_ERROR "no ovmeta.db after a --cache run")
endif()

probe(second "^0$" --cache "${image}")
foreach(pair IN LISTS expected)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
    expect_field("${second}" "${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
endforeach()
expect_field("${second}" fromCache true)

# A cache file cut inside its entry, or one of another tag: stale, read again.
file(READ "${WORK_DIR}/ovmeta.db" cache HEX)
string(SUBSTRING "${cache}" 0 120 cut)
foreach(damaged "${cut}" "58424d4602000000")
    file(REMOVE "${WORK_DIR}/ovmeta.db")
    string(LENGTH "${damaged}" length)
    math(EXPR last "${length} / 2 - 1")
    set(bytes "")
    foreach(i RANGE ${last})
        math(EXPR at "${i} * 2")
        string(SUBSTRING "${damaged}" ${at} 2 byte)
        string(APPEND bytes "\\x${byte}")
    endforeach()
    # cmake writes no NUL through file(WRITE); the probe gets the file through printf.
    execute_process(COMMAND printf "${bytes}" OUTPUT_FILE "${WORK_DIR}/ovmeta.db")
    probe(stale "^0$" --cache "${image}")
    expect_field("${stale}" fromCache false)
    expect_field("${stale}" width 2832)
endforeach()
probe(rewritten "^0$" --cache "${image}")
expect_field("${rewritten}" fromCache true)

# Side files that do not parse fail the open; the probe says so and goes on.
file(WRITE "${WORK_DIR}/100_7100_P.txt" "CONTOUR 1 2 3")
probe(projection "^1$" "${image}")
file(REMOVE "${WORK_DIR}/100_7100_P.txt")
foreach(sidecar "<x:xmpmeta><rdf:RDF" "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description xov:DistortionModel='x'/></rdf:RDF></x:xmpmeta>")
    file(WRITE "${WORK_DIR}/100_7100.xmp" "${sidecar}")
    probe(damaged "^[01]$" "${image}")
endforeach()
file(REMOVE "${WORK_DIR}/100_7100.xmp")

# Truncated and scrambled images: an error, never a crash.
file(READ "${image}" head LIMIT 4000 HEX)
file(WRITE "${WORK_DIR}/cut.JPG" "")
execute_process(COMMAND head -c 4000 "${image}" OUTPUT_FILE "${WORK_DIR}/cut.JPG")
execute_process(COMMAND head -c 30000 "${image}" OUTPUT_FILE "${WORK_DIR}/cut2.JPG")
file(WRITE "${WORK_DIR}/text.JPG" "not an image at all")
probe(cut "^[01]$" --cache "${WORK_DIR}/cut.JPG" "${WORK_DIR}/cut2.JPG" "${WORK_DIR}/text.JPG")
probe(cut "^[01]$" --cache "${WORK_DIR}/cut.JPG" "${WORK_DIR}/cut2.JPG")

file(REMOVE_RECURSE "${WORK_DIR}")
