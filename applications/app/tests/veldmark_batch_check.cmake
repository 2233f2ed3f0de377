# The program run as a batch without a window, over fresh settings and
# folders: settings, a folder of small generated JPEGs, a save and the quit;
# then the bad command lines and the failing keywords.
#   -DPROGRAM=<Veldmark> -DPYTHON=<python3 with PIL> -DWORK=<scratch folder>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/images/sub ${WORK}/cfg ${WORK}/tmp)
execute_process(COMMAND ${PYTHON} -c "
from PIL import Image
import sys
root = sys.argv[1]
for i, name in enumerate(['b.jpg', 'A.JPG', 'c.jpeg', 'sub/d.jpg', '.hidden.jpg']):
    Image.new('RGB', (64, 48), (40 * i, 80, 120)).save(root + '/images/' + name, 'JPEG')
open(root + '/images/notes.txt', 'w').write('not an image')
" ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the images could not be made")
endif()

function(run_program expected log)
    file(REMOVE_RECURSE ${WORK}/cfg ${WORK}/tmp)
    file(MAKE_DIRECTORY ${WORK}/cfg ${WORK}/tmp)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env XDG_CONFIG_HOME=${WORK}/cfg VELDMARK_TEMP_DIR=${WORK}/tmp
                VELDMARK_MACHINE_DATA=${WORK}/data VELDMARK_PROGRAM_DIR=${WORK}/program
                VELDMARK_MACHINE_SETTINGS_DIR=${WORK}/machine ${PROGRAM} ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT rc STREQUAL "${expected}")
        message(FATAL_ERROR "Veldmark ${ARGN}: exit ${rc}, expected ${expected}\n${out}\n${err}")
    endif()
    set(text "")
    if(EXISTS ${WORK}/tmp/Veldmark.log)
        file(READ ${WORK}/tmp/Veldmark.log text)
    endif()
    set(${log} "${text}" PARENT_SCOPE)
endfunction()

# Settings, a folder (no subfolders, no hidden names, only image
# extensions), a save and an explicit quit.
run_program(0 log -set AppForceEqualCalibration=true -set sfmImageDownscaleFactor=2 -addFolder ${WORK}/images
            -save ${WORK}/out.vmproj -quit)
if(NOT log MATCHES "^Veldmark [^\n]*\nUsing [0-9]+ CPU cores\\.\n")
    message(FATAL_ERROR "the log does not start with the banner and the core count:\n${log}")
endif()
if(NOT log MATCHES "Added 3 images\\.\n[^\n]*Saving Project completed in")
    message(FATAL_ERROR "the log lacks the add and the save:\n${log}")
endif()
file(READ ${WORK}/out.vmproj project)
string(REGEX MATCHALL "<input fileName=\"[^\"]*\"[^>]*>" inputs "${project}")
list(LENGTH inputs count)
if(NOT count EQUAL 3)
    message(FATAL_ERROR "the project should list 3 inputs:\n${project}")
endif()
list(GET inputs 0 first)
list(GET inputs 1 second)
list(GET inputs 2 third)
if(NOT first MATCHES "images/A\\.JPG\" calibrationGroup=\"0\" distortionGroup=\"0\""
   OR NOT second MATCHES "images/b\\.jpg\" calibrationGroup=\"0\" distortionGroup=\"0\""
   OR NOT third MATCHES "images/c\\.jpeg\" calibrationGroup=\"0\" distortionGroup=\"0\"")
    message(FATAL_ERROR "the inputs are not in name order with one calibration group:\n${project}")
endif()

# Reopened and saved again: the same inputs; the quit is implied.
run_program(0 log ${WORK}/out.vmproj -save ${WORK}/copy.vmproj)
file(READ ${WORK}/copy.vmproj copy)
string(REGEX MATCHALL "<input fileName=\"[^\"]*\"[^>]*>" copied "${copy}")
if(NOT copied STREQUAL inputs)
    message(FATAL_ERROR "the copy lists other inputs:\n${copy}")
endif()

# Bad command lines end with 1 and run nothing.
run_program(1 log -add)
run_program(1 log -no-such-keyword -save ${WORK}/never.vmproj)
# A failing keyword ends the run with 2; what follows it does not run.
run_program(2 log -set novalue -add ${WORK}/images/b.jpg -save ${WORK}/never.vmproj)
if(NOT log MATCHES "Parsing setting key=value 'novalue' failed\\." OR log MATCHES "Added")
    message(FATAL_ERROR "a bad setting must be reported and add nothing:\n${log}")
endif()
run_program(2 log -add ${WORK}/images/missing.jpg -save ${WORK}/never.vmproj)
if(NOT log MATCHES "Failed to add image [^\n]*missing\\.jpg" OR log MATCHES "Saving Project")
    message(FATAL_ERROR "a missing image must be reported and stop the batch:\n${log}")
endif()
if(EXISTS ${WORK}/never.vmproj)
    message(FATAL_ERROR "a failed batch went on to save")
endif()
