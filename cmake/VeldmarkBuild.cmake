# Flags and helpers shared by every target of the project.

# Same floating-point results on every build: no fused multiply-add
# contraction, no fast-math, no host-specific instruction sets.
set(VELDMARK_COMMON_FLAGS -ffp-contract=off -fno-fast-math -Wall -Wextra)

if(VELDMARK_SANITIZE)
    string(REPLACE "," ";" _vm_sanitizers "${VELDMARK_SANITIZE}")
    set(_vm_san_flags -fsanitize=${VELDMARK_SANITIZE} -fno-omit-frame-pointer)
    if("undefined" IN_LIST _vm_sanitizers)
        list(APPEND _vm_san_flags -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${_vm_san_flags})
    add_link_options(-fsanitize=${VELDMARK_SANITIZE})
endif()

# OpenMP, found once for the whole tree. Under the thread sanitizer it is
# left out (libgomp's own synchronisation is not instrumented): the parallel
# layer (applications/core/tasks/parallel.h) then runs its loops on platform
# threads.
set(VELDMARK_OPENMP OFF)
if(NOT VELDMARK_SANITIZE MATCHES "thread")
    find_package(OpenMP COMPONENTS CXX)
    if(OpenMP_CXX_FOUND)
        set(VELDMARK_OPENMP ON)
        separate_arguments(VELDMARK_OPENMP_FLAGS UNIX_COMMAND "${OpenMP_CXX_FLAGS}")
    endif()
endif()

# vm_openmp_sources(TARGET [SOURCES file...]): builds the named sources of
# TARGET (paths relative to the calling folder) with the OpenMP options and
# links the runtime into TARGET and what links it. Nothing without OpenMP.
function(vm_openmp_sources target)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    if(NOT VELDMARK_OPENMP)
        return()
    endif()
    if(ARG_SOURCES)
        set_property(SOURCE ${ARG_SOURCES} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS
            ${VELDMARK_OPENMP_FLAGS})
    endif()
    target_link_libraries(${target} PRIVATE $<LINK_ONLY:OpenMP::OpenMP_CXX>)
endfunction()

# Every own target goes through this so the flags stay in one place.
function(vm_target_defaults target)
    target_compile_options(${target} PRIVATE ${VELDMARK_COMMON_FLAGS})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

function(vm_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    vm_target_defaults(${name})
    if(ARG_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    endif()
endfunction()

# A GoogleTest executable beside the code it tests, registered with CTest.
# TIER gl: the renderer's tests, on an EGL surfaceless software device (no
# X, no Qt), label "gl". TIER widgets: Qt Test on the offscreen platform
# with fixed fonts, scale and locale, no GL views, label "widgets".
function(vm_add_test name)
    if(NOT VELDMARK_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "TIER" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    vm_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} vm_program_start GTest::gtest GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # gtest_discover_tests hands an ENVIRONMENT list on as separate words,
    # so only its first entry would reach a test: the tests' environment
    # goes through env(1) as their launcher instead, for discovery and runs
    # alike.
    # Every test reads the thread sanitizer's suppressions of libraries that
    # are not instrumented (scripts/sanitizer/tsan.supp).
    set(environment "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1"
        "TSAN_OPTIONS=allocator_may_return_null=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/scripts/sanitizer/tsan.supp"
        "UBSAN_OPTIONS=print_stacktrace=1"
        "VELDMARK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    set(tierEnvironment "")
    set(tierUnset "")
    if(ARG_TIER STREQUAL "gl")
        # The software driver rasterises on the calling thread and keeps no
        # shader cache: its worker and cache threads would otherwise live on
        # with the display until exit, where the leak check must stop them
        # all, and a test that passed could still end in a crash of that
        # check. The pictures are the same with or without the workers.
        set(tierEnvironment EGL_PLATFORM=surfaceless LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
            LP_NUM_THREADS=0 MESA_SHADER_CACHE_DISABLE=true
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/sanitizer/lsan.supp"
            "TSAN_OPTIONS=allocator_may_return_null=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/scripts/sanitizer/tsan.supp")
        set(labels gl)
    elseif(ARG_TIER STREQUAL "widgets")
        if(NOT VELDMARK_WITH_UI)
            message(FATAL_ERROR "${name}: the widgets tier needs VELDMARK_WITH_UI")
        endif()
        target_link_libraries(${name} PRIVATE Qt6::Test)
        set_target_properties(${name} PROPERTIES AUTOMOC ON)
        set(tierUnset -u LANGUAGE -u LC_ALL -u DISPLAY)
        # Qt's image thread pool frees what the painting thread made; Qt is
        # not instrumented, so the memory calls of such libraries are left
        # out of the race reports (ours are unchanged).
        set(tierEnvironment QT_QPA_PLATFORM=offscreen QT_FONT_DPI=96 QT_SCALE_FACTOR=1 QT_QPA_PLATFORMTHEME= TZ=UTC
            LANG=C.UTF-8
            "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/sanitizer/lsan.supp"
            "TSAN_OPTIONS=allocator_may_return_null=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=${PROJECT_SOURCE_DIR}/scripts/sanitizer/tsan.supp")
        set(labels widgets)
    elseif(ARG_TIER)
        message(FATAL_ERROR "${name}: unknown test tier ${ARG_TIER}")
    else()
        set(labels "")
    endif()
    # A later assignment of a variable wins: the tier's come last.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
        "/usr/bin/env;${tierUnset};${environment};${tierEnvironment}")
    if(labels)
        gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTIES LABELS ${labels}
            DISCOVERY_TIMEOUT 60)
    else()
        gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
    endif()
endfunction()

# vm_add_gui_test(NAME SCRIPT): a Python check that drives the real main
# window through vmwin; label "gui", one at a time (windows of one X server
# take each other's focus), skipped (77) without a display. test.sh runs
# the label under one xvfb-run.
function(vm_add_gui_test name script)
    if(NOT VELDMARK_BUILD_TESTS OR NOT VELDMARK_WITH_UI)
        return()
    endif()
    add_test(NAME ${name}
        COMMAND /usr/bin/python3 ${script} --vmwin $<TARGET_FILE:vmwin> --veldmark $<TARGET_FILE:Veldmark>
            --data ${CMAKE_SOURCE_DIR}/../shared/data
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS gui RUN_SERIAL TRUE SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()

# Gives every test of the calling folder a settings folder of its own
# (XDG_CONFIG_HOME under <build folder>/settings_home/<test>): the program
# keeps what a run's -set changed, and one check's settings must never
# reach another check's runs, nor the settings of whoever runs the tests.
# Checks that name their own folder for a run keep doing so. Call it
# deferred, once the folder's tests exist.
function(vm_give_tests_own_settings)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                     "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/settings_home/${test}")
    endforeach()
endfunction()

# A libFuzzer target (clang only), built into <build>/fuzz/.
function(vm_add_fuzzer name)
    if(NOT VELDMARK_BUILD_FUZZERS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    vm_target_defaults(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    # `vm_fuzzers` builds every fuzz target and only what they link.
    if(NOT TARGET vm_fuzzers)
        add_custom_target(vm_fuzzers)
    endif()
    add_dependencies(vm_fuzzers ${name})
endfunction()
