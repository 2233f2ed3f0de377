# Runs `vmprobe mesh-stats` on meshes generated here: a level-3 subdivided
# icosahedron (closed, V - E + F = 2), n x n grids of split squares (4n
# boundary edges), a fin of three triangles on one edge, and files that must
# be refused with a message and a non-zero exit.
file(MAKE_DIRECTORY ${WORK_DIR})

function(run_stats file out_var)
    execute_process(COMMAND ${PROBE} mesh-stats ${file}
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "mesh-stats ${file} exited with ${rc}: ${err}")
    endif()
    string(STRIP "${out}" out)
    set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_stats file expected)
    run_stats(${file} out)
    if(NOT out STREQUAL expected)
        message(FATAL_ERROR "mesh-stats ${file}:\n  got      '${out}'\n  expected '${expected}'")
    endif()
endfunction()

# --- Icosahedron, subdivided three times -----------------------------------
# Integer coordinates (the golden ratio as 1618/1000); only the topology is
# read. Midpoints are keyed by their edge so neighbouring faces share them.
set(coords "-1000 1618 0" "1000 1618 0" "-1000 -1618 0" "1000 -1618 0"
           "0 -1000 1618" "0 1000 1618" "0 -1000 -1618" "0 1000 -1618"
           "1618 0 -1000" "1618 0 1000" "-1618 0 -1000" "-1618 0 1000")
set(faces "0 11 5" "0 5 1" "0 1 7" "0 7 10" "0 10 11" "1 5 9" "5 11 4" "11 10 2"
          "10 7 6" "7 1 8" "3 9 4" "3 4 2" "3 2 6" "3 6 8" "3 8 9" "4 9 5"
          "2 4 11" "6 2 10" "8 6 7" "9 8 1")
list(LENGTH coords vertex_count)

function(midpoint a b out_var)
    if(a LESS b)
        set(key "mid_${a}_${b}")
    else()
        set(key "mid_${b}_${a}")
    endif()
    if(DEFINED ${key})
        set(${out_var} ${${key}} PARENT_SCOPE)
        return()
    endif()
    list(GET coords ${a} pa)
    list(GET coords ${b} pb)
    string(REPLACE " " ";" pa "${pa}")
    string(REPLACE " " ";" pb "${pb}")
    set(m "")
    foreach(i 0 1 2)
        list(GET pa ${i} ca)
        list(GET pb ${i} cb)
        math(EXPR c "(${ca} + ${cb}) / 2")
        list(APPEND m ${c})
    endforeach()
    string(REPLACE ";" " " m "${m}")
    list(APPEND coords "${m}")
    set(coords "${coords}" PARENT_SCOPE)
    set(${key} ${vertex_count} PARENT_SCOPE)
    set(${out_var} ${vertex_count} PARENT_SCOPE)
    math(EXPR next "${vertex_count} + 1")
    set(vertex_count ${next} PARENT_SCOPE)
endfunction()

foreach(level 1 2 3)
    set(next_faces "")
    foreach(face IN LISTS faces)
        string(REPLACE " " ";" f "${face}")
        list(GET f 0 a)
        list(GET f 1 b)
        list(GET f 2 c)
        midpoint(${a} ${b} ab)
        midpoint(${b} ${c} bc)
        midpoint(${c} ${a} ca)
        list(APPEND next_faces "${a} ${ab} ${ca}" "${b} ${bc} ${ab}" "${c} ${ca} ${bc}" "${ab} ${bc} ${ca}")
    endforeach()
    set(faces "${next_faces}")
endforeach()

set(obj "# level-3 icosahedron\n")
foreach(p IN LISTS coords)
    string(APPEND obj "v ${p}\n")
endforeach()
foreach(face IN LISTS faces)
    string(REPLACE " " ";" f "${face}")
    set(line "f")
    foreach(i IN LISTS f)
        math(EXPR one "${i} + 1")
        string(APPEND line " ${one}")
    endforeach()
    string(APPEND obj "${line}\n")
endforeach()
file(WRITE ${WORK_DIR}/icosphere.obj "${obj}")

run_stats(${WORK_DIR}/icosphere.obj out)
if(NOT out MATCHES "^vertices ([0-9]+) edges ([0-9]+) faces ([0-9]+) boundary-edges ([0-9]+) non-manifold-edges ([0-9]+) closed-manifold (yes|no)$")
    message(FATAL_ERROR "mesh-stats icosphere: unexpected output '${out}'")
endif()
math(EXPR euler "${CMAKE_MATCH_1} - ${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
if(NOT euler EQUAL 2 OR NOT CMAKE_MATCH_3 EQUAL 1280 OR NOT CMAKE_MATCH_4 EQUAL 0
   OR NOT CMAKE_MATCH_5 EQUAL 0 OR NOT CMAKE_MATCH_6 STREQUAL "yes")
    message(FATAL_ERROR "mesh-stats icosphere: '${out}' (V - E + F = ${euler})")
endif()

# --- Grids of squares, each split into two triangles -----------------------
foreach(n 1 2 5)
    set(obj "")
    foreach(y RANGE ${n})
        foreach(x RANGE ${n})
            string(APPEND obj "v ${x} ${y} 0\n")
        endforeach()
    endforeach()
    math(EXPR last "${n} - 1")
    math(EXPR row "${n} + 1")
    foreach(y RANGE ${last})
        foreach(x RANGE ${last})
            math(EXPR a "${y} * ${row} + ${x} + 1")
            math(EXPR b "${a} + 1")
            math(EXPR c "${a} + ${row} + 1")
            math(EXPR d "${a} + ${row}")
            string(APPEND obj "f ${a} ${b} ${c}\nf ${a}/1 ${c}/1/1 ${d}//1\n")
        endforeach()
    endforeach()
    file(WRITE ${WORK_DIR}/grid${n}.obj "${obj}")
    math(EXPR v "(${n} + 1) * (${n} + 1)")
    math(EXPR e "2 * ${n} * (${n} + 1) + ${n} * ${n}")
    math(EXPR f "2 * ${n} * ${n}")
    math(EXPR b "4 * ${n}")
    expect_stats(${WORK_DIR}/grid${n}.obj
        "vertices ${v} edges ${e} faces ${f} boundary-edges ${b} non-manifold-edges 0 closed-manifold no")
endforeach()

# --- Other shapes -----------------------------------------------------------
set(tri "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\n")
file(WRITE ${WORK_DIR}/fin.obj "${tri}f 1 2 3\nf 2 1 4\nf 1 2 5\n")
expect_stats(${WORK_DIR}/fin.obj
    "vertices 5 edges 7 faces 3 boundary-edges 6 non-manifold-edges 1 closed-manifold no")
# A quad split into a fan, with negative (relative) indices and CRLF lines.
file(WRITE ${WORK_DIR}/quad.obj "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nvn 0 0 1\r\nf -4 -3 -2 -1\r\n")
expect_stats(${WORK_DIR}/quad.obj
    "vertices 4 edges 5 faces 2 boundary-edges 4 non-manifold-edges 0 closed-manifold no")
# A tetrahedron is the smallest closed manifold.
file(WRITE ${WORK_DIR}/tetra.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n")
expect_stats(${WORK_DIR}/tetra.obj
    "vertices 4 edges 6 faces 4 boundary-edges 0 non-manifold-edges 0 closed-manifold yes")
# The same with one face turned over: still no boundary, but not a manifold
# surface any more.
file(WRITE ${WORK_DIR}/flipped.obj "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 4 1\n")
expect_stats(${WORK_DIR}/flipped.obj
    "vertices 4 edges 6 faces 4 boundary-edges 0 non-manifold-edges 0 closed-manifold no")

# --- Refused input ----------------------------------------------------------
set(bad_cases
    "index past the last vertex|f 1 2 6\n"
    "index zero|f 0 1 2\n"
    "relative index before the first vertex|f -1 -2 -6\n"
    "index beyond 32 bits|f 1 2 4294967297\n"
    "index that is not a number|f 1 2 x\n"
    "face of two corners|f 1 2\n"
    "vertex without z|v 1 2\n")
foreach(case IN LISTS bad_cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 body)
    file(WRITE ${WORK_DIR}/bad.obj "${tri}${body}")
    execute_process(COMMAND ${PROBE} mesh-stats ${WORK_DIR}/bad.obj
        OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(rc EQUAL 0 OR NOT rc MATCHES "^[0-9]+$" OR err STREQUAL "" OR NOT out STREQUAL "")
        message(FATAL_ERROR "mesh-stats (${name}): exit '${rc}', output '${out}', message '${err}'")
    endif()
endforeach()
execute_process(COMMAND ${PROBE} mesh-stats ${WORK_DIR}/no-such.obj
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR err STREQUAL "")
    message(FATAL_ERROR "mesh-stats of a missing file must fail with a message")
endif()
