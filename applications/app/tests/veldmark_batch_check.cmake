# The program run as a batch without a window, over fresh settings and
# folders: settings, a folder of small generated JPEGs, a save and the quit;
# then the bad command lines, refused before anything runs with one line on
# standard error, and the failing keywords, named on standard error.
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
                VELDMARK_MACHINE_SETTINGS_DIR=${WORK}/machine ${extra_env} ${PROGRAM} ${ARGN}
        RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
    if(NOT rc STREQUAL "${expected}")
        message(FATAL_ERROR "Veldmark ${ARGN}: exit ${rc}, expected ${expected}\n${out}\n${err}")
    endif()
    set(text "")
    if(EXISTS ${WORK}/tmp/Veldmark.log)
        file(READ ${WORK}/tmp/Veldmark.log text)
    endif()
    set(${log} "${text}" PARENT_SCOPE)
    set(stderr_text "${err}" PARENT_SCOPE)
endfunction()

# Standard error is no terminal here: plain lines, no carriage returns,
# escapes or other control characters.
function(expect_plain_lines what)
    string(ASCII 8 9 13 27 controls)
    string(REGEX MATCH "[${controls}]" found "${stderr_text}")
    if(found)
        message(FATAL_ERROR "${what}: control characters on standard error:\n${stderr_text}")
    endif()
endfunction()

# A bad command line: exit 1 before anything runs, one line on standard
# error that matches `pattern` (and never points at a help key); the
# batch's own message stays in the log.
function(expect_refused pattern)
    run_program(1 log ${ARGN})
    string(REGEX MATCHALL "\n" breaks "${stderr_text}")
    list(LENGTH breaks lines)
    if(NOT lines EQUAL 1 OR NOT stderr_text MATCHES "^Veldmark: ${pattern}" OR stderr_text MATCHES "F1")
        message(FATAL_ERROR "Veldmark ${ARGN}: expected one line matching '${pattern}':\n${stderr_text}")
    endif()
    if(NOT log MATCHES "Bad command line parameter" OR log MATCHES "CPU cores")
        message(FATAL_ERROR "Veldmark ${ARGN}: the log should hold the refusal and nothing run:\n${log}")
    endif()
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
# Each titled stage: one line when it starts, one when it ends.
expect_plain_lines("the first run")
string(REGEX MATCHALL "Veldmark: [^\n]+: started\n" starts "${stderr_text}")
string(REGEX MATCHALL "Veldmark: [^\n]+: done in [0-9]+:[0-9][0-9]\n" ends "${stderr_text}")
list(LENGTH starts startCount)
list(LENGTH ends endCount)
if(startCount LESS 2 OR NOT startCount EQUAL endCount
   OR NOT stderr_text MATCHES "Veldmark: Saving Project: started\nVeldmark: Saving Project: done in [0-9:]+\n$")
    message(FATAL_ERROR "standard error lacks the start and end lines of the stages:\n${stderr_text}")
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

# Bad command lines end with 1 and run nothing: unknown keywords, missing
# arguments, a setting name or value the program does not know, a number
# that is none, a keyword this build lacks.
expect_refused("-add: missing IMAGE" -add)
expect_refused("-no-such-keyword: unknown keyword" -no-such-keyword -save ${WORK}/never.vmproj)
expect_refused("-nosuchkeyword: unknown keyword" -nosuchkeyword)
expect_refused("-set 'novalue': expected NAME=VALUE" -set novalue -add ${WORK}/images/b.jpg
               -save ${WORK}/never.vmproj)
expect_refused("-set 'NoSuchSetting=1': 'NoSuchSetting' is not a setting name" -set NoSuchSetting=1 -quit)
expect_refused("-set 'appQuitOnError=sometimes': expected appQuitOnError=true or false"
               -set appQuitOnError=sometimes)
expect_refused("-set: expected NAME=VALUE, found '-quit'" -set -quit)
expect_refused("-minComponentSize 'abc': expected a whole number from 0" -minComponentSize abc -quit)
expect_refused("'extra.vmproj': no keyword takes this argument here" ${WORK}/out.vmproj extra.vmproj)
# Settings the program reads by their stored name are settings too.
run_program(0 log -set AppForceEqualCalibration=true -quit)
run_program(0 log -set PrecomputeDepthmaps=true -quit)

# A failing keyword ends the run with 2; what follows it does not run, and
# standard error names the keyword, its argument and the reason.
run_program(2 log -add ${WORK}/images/missing.jpg -save ${WORK}/never.vmproj)
if(NOT log MATCHES "Failed to add image [^\n]*missing\\.jpg" OR log MATCHES "Saving Project")
    message(FATAL_ERROR "a missing image must be reported and stop the batch:\n${log}")
endif()
if(NOT stderr_text MATCHES "Veldmark: -add '[^'\n]*missing\\.jpg': [^\n]+ \\(0x8[0-9A-F]+\\)\n")
    message(FATAL_ERROR "standard error must name the failed -add:\n${stderr_text}")
endif()
expect_plain_lines("a failed add")

# A model needs an aligned component: without one "-mvs" fails with 2 and
# the project after it is not saved.
run_program(2 log -addFolder ${WORK}/images -mvs -save ${WORK}/never.vmproj)
if(NOT stderr_text MATCHES "Veldmark: -mvs: [^\n]*\\(0x82000008\\)\n" OR EXISTS ${WORK}/never.vmproj)
    message(FATAL_ERROR "-mvs without a component must fail and stop the batch:\n${stderr_text}")
endif()
# The draft update needs a component with ground control: without one it
# fails the same way and nothing after it runs.
run_program(2 log -addFolder ${WORK}/images -update -save ${WORK}/never.vmproj)
if(NOT stderr_text MATCHES "Veldmark: -update: [^\n]*\\(0x8[0-9A-F]+\\)\n" OR EXISTS ${WORK}/never.vmproj)
    message(FATAL_ERROR "-update without ground control must fail and stop the batch:\n${stderr_text}")
endif()
# Texturing without a model fails the same way; with the GPU check failed
# (no device) the step fails with the check's verdict before any model is
# looked up, never silently.
run_program(2 log -addFolder ${WORK}/images -mvsTexture -save ${WORK}/never.vmproj)
if(NOT stderr_text MATCHES "Veldmark: -mvsTexture: [^\n]*\\(0x8[0-9A-F]+\\)\n" OR EXISTS ${WORK}/never.vmproj)
    message(FATAL_ERROR "-mvsTexture without a model must fail and stop the batch:\n${stderr_text}")
endif()
set(extra_env VELDMARK_CUDA_DEVICES=none)
run_program(2 log -addFolder ${WORK}/images -calculateTexture -save ${WORK}/never.vmproj)
set(extra_env "")
if(NOT stderr_text MATCHES "Veldmark: -calculateTexture: [^\n]*\\(0x83330FF1\\)\n" OR EXISTS ${WORK}/never.vmproj)
    message(FATAL_ERROR "-calculateTexture without a device must fail with the check's verdict:\n${stderr_text}")
endif()
run_program(2 log -addFolder ${WORK}/nonexistent -save ${WORK}/never.vmproj -quit)
if(NOT stderr_text MATCHES "Veldmark: -addFolder '[^'\n]*/nonexistent': the folder does not exist \\(0x80070003\\)\n")
    message(FATAL_ERROR "standard error must name the failed -addFolder:\n${stderr_text}")
endif()
run_program(2 log -load ${WORK}/missing.vmproj)
if(NOT stderr_text MATCHES "Veldmark: -load '[^'\n]*missing\\.vmproj': [^\n]+ \\(0x8[0-9A-F]+\\)\n")
    message(FATAL_ERROR "standard error must name the failed -load:\n${stderr_text}")
endif()
if(EXISTS ${WORK}/never.vmproj)
    message(FATAL_ERROR "a failed batch went on to save")
endif()
