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
function(vm_add_test name)
    if(NOT VELDMARK_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    vm_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        PROPERTIES ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1;TSAN_OPTIONS=allocator_may_return_null=1:second_deadlock_stack=1;UBSAN_OPTIONS=print_stacktrace=1;VELDMARK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        DISCOVERY_TIMEOUT 60)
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
