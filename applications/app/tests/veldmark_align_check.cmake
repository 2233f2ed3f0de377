# The photographs of fountain-P11 added, aligned and saved by the program
# run as a batch, then the project opened and saved again; skipped without
# the photographs.
#   -DPROGRAM=<Veldmark> -DPROBE=<vmprobe> -DDATA=<shared data> -DWORK=<scratch>
if(NOT EXISTS ${DATA}/fountain-P11/images)
    message("SKIPPED: no fountain-P11 photographs")
    return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/cfg ${WORK}/tmp)
# The program with its settings, temporary files and machine data kept in
# the scratch folder.
set(run ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/cfg VELDMARK_TEMP_DIR=${WORK}/tmp
        VELDMARK_MACHINE_DATA=${WORK}/data VELDMARK_PROGRAM_DIR=${WORK}/program
        VELDMARK_MACHINE_SETTINGS_DIR=${WORK}/machine ${PROGRAM})
execute_process(
    COMMAND ${run} -set sfmImageDownscaleFactor=2 -set AppForceEqualCalibration=true
            -addFolder ${DATA}/fountain-P11/images -align -save ${WORK}/fountain.vmproj -quit
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
file(READ ${WORK}/tmp/Veldmark.log log)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exit ${rc}\n${err}\n${log}")
endif()
if(NOT log MATCHES "Added 11 images\\.\n.*Reconstruction completed in [0-9.]+ seconds\\.")
    message(FATAL_ERROR "the log lacks the add or the reconstruction:\n${log}")
endif()
# Standard error is no terminal here: one line when each stage starts and
# one when it ends, no control characters.
string(ASCII 8 9 13 27 controls)
string(REGEX MATCH "[${controls}]" control "${err}")
string(REGEX MATCHALL "Veldmark: [^\n]+: started\n" starts "${err}")
string(REGEX MATCHALL "Veldmark: [^\n]+: done in [0-9:]+\n" ends "${err}")
list(LENGTH starts startCount)
list(LENGTH ends endCount)
if(control OR startCount LESS 3 OR NOT startCount EQUAL endCount
   OR NOT err MATCHES "Veldmark: Aligning Images: started\n.*Veldmark: Aligning Images: done in ")
    message(FATAL_ERROR "standard error should hold a start and an end line per stage:\n${err}")
endif()
file(READ ${WORK}/fountain.vmproj project)
string(REGEX MATCHALL "<input fileName=\"[^\"]*\"" inputs "${project}")
set(expected "")
foreach(i RANGE 0 10)
    string(LENGTH "${i}" digits)
    if(digits EQUAL 1)
        set(i "0${i}")
    endif()
    list(APPEND expected "<input fileName=\"${DATA}/fountain-P11/images/00${i}.jpg\"")
endforeach()
if(NOT inputs STREQUAL expected)
    message(FATAL_ERROR "the project does not list the 11 images in name order:\n${project}")
endif()
# The camera count of the largest component a project lists.
function(largest_component project_file out)
    file(READ ${project_file} project)
    get_filename_component(folder ${project_file} DIRECTORY)
    string(REGEX MATCHALL "<component [^>]*fileName=\"[^\"]*\"" components "${project}")
    set(largest 0)
    foreach(component IN LISTS components)
        string(REGEX REPLACE ".*fileName=\"([^\"]*)\"" "\\1" file "${component}")
        string(REPLACE "\\" "/" file "${file}")
        execute_process(COMMAND ${PROBE} component-dump ${folder}/${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0 OR NOT dump MATCHES "cameras ([0-9]+)")
            message(FATAL_ERROR "component ${file} cannot be read: ${dump}")
        endif()
        if(CMAKE_MATCH_1 GREATER largest)
            set(largest ${CMAKE_MATCH_1})
        endif()
    endforeach()
    set(${out} ${largest} PARENT_SCOPE)
endfunction()

# The largest component holds the eleven cameras.
largest_component(${WORK}/fountain.vmproj largest)
if(NOT largest EQUAL 11)
    message(FATAL_ERROR "the largest component holds ${largest} cameras, not 11:\n${project}")
endif()

# Opened and saved again: the same inputs and the same camera count.
execute_process(
    COMMAND ${run} ${WORK}/fountain.vmproj -save ${WORK}/copy.vmproj
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "reopening: exit ${rc}\n${err}")
endif()
file(READ ${WORK}/copy.vmproj copy)
string(REGEX MATCHALL "<input fileName=\"[^\"]*\"" copied "${copy}")
if(NOT copied STREQUAL expected)
    message(FATAL_ERROR "the copy lists other inputs:\n${copy}")
endif()
largest_component(${WORK}/copy.vmproj copied_largest)
if(NOT copied_largest EQUAL 11)
    message(FATAL_ERROR "the copy's largest component holds ${copied_largest} cameras, not 11:\n${copy}")
endif()

# Opened and saved once more, the copy keeps every data file byte for byte;
# the project files differ only where they name their own data folder.
execute_process(
    COMMAND ${run} ${WORK}/copy.vmproj -save ${WORK}/again.vmproj
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "reopening the copy: exit ${rc}\n${err}")
endif()
file(GLOB_RECURSE copied_files RELATIVE ${WORK}/copy ${WORK}/copy/*)
file(GLOB_RECURSE again_files RELATIVE ${WORK}/again ${WORK}/again/*)
list(SORT copied_files)
list(SORT again_files)
if(NOT copied_files STREQUAL again_files)
    message(FATAL_ERROR "the data folders hold other files:\n${copied_files}\n${again_files}")
endif()
foreach(name IN LISTS copied_files)
    file(SHA256 ${WORK}/copy/${name} before)
    file(SHA256 ${WORK}/again/${name} after)
    if(NOT before STREQUAL after)
        message(FATAL_ERROR "the data file ${name} changed when the copy was saved again")
    endif()
endforeach()
file(READ ${WORK}/again.vmproj again)
string(REPLACE "\"copy\\" "\"again\\" renamed "${copy}")
if(NOT renamed STREQUAL again)
    message(FATAL_ERROR "the project file changed beyond its data folder's name:\n${copy}\n${again}")
endif()
