# Build helpers shared by every component.
#
# A library is every .cpp file of one folder, so adding a module needs no edit here.  A test
# program is every *_test.cpp of one folder, linked with GoogleTest; each test case becomes one
# CTest test.  Dependencies that do not exist yet (a library whose folder is still empty) are
# skipped, so the tree builds at every step.

include(GoogleTest)

function(_phone_existing_deps out)
    set(result "")
    foreach(dep ${ARGN})
        if(TARGET ${dep} OR dep MATCHES "^-")     # a target, or a plain linker flag
            list(APPEND result ${dep})
        endif()
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# phone_library(<name> DIR <folder> ROOT <include root> [DEPS <libs>...])
# Includes name their folder below the program's root ("runtime/ktimer.h"), so two programs'
# headers of the same name never meet.
# A folder that has grown past a screenful of files keeps its modules in subfolders by concern
# (phone/machine/, phone/media/, ...): their .cpp files belong to the same library.  A subfolder
# named main holds a program's main and stays out of the library.
function(phone_library name)
    cmake_parse_arguments(L "" "DIR;ROOT" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${L_DIR}/*.cpp ${L_DIR}/*/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/main/[^/]*$")
    if(NOT srcs)
        return()
    endif()
    add_library(${name} STATIC ${srcs})
    if(NOT L_ROOT)
        message(FATAL_ERROR "phone_library(${name}): ROOT is required")
    endif()
    target_include_directories(${name} PUBLIC ${L_ROOT})
    _phone_existing_deps(deps ${L_DEPS})
    target_link_libraries(${name} PUBLIC ${deps})
endfunction()

# phone_tests(<name> DIR <folder> [DEPS <libs>...])
function(phone_tests name)
    cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
    if(NOT BUILD_TESTING)
        return()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp ${T_DIR}/*/*_test.cpp)
    if(NOT srcs)
        return()
    endif()
    file(GLOB helpers CONFIGURE_DEPENDS ${T_DIR}/*_fixture.cpp ${T_DIR}/*/*_fixture.cpp)
    add_executable(${name} ${srcs} ${helpers})
    target_include_directories(${name} PRIVATE ${T_DIR})
    _phone_existing_deps(deps ${T_DEPS} testsupport)
    target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        PHONE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        PHONE_BINARY_DIR="${CMAKE_BINARY_DIR}"
        PHONE_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/../shared/testdata")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# phone_program(<name> SOURCES <files>... [DEPS <libs>...])
function(phone_program name)
    cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(${name} ${P_SOURCES})
    _phone_existing_deps(deps ${P_DEPS})
    target_link_libraries(${name} PRIVATE ${deps})
endfunction()

# phone_fuzz(<name> SOURCE <file> DEPS <libs>...): a libFuzzer target <name>_fuzz (clang only).
# CI runs each for a bounded time, starting from fuzz/corpus/<name>/ when that folder exists.
function(phone_fuzz name)
    cmake_parse_arguments(F "" "SOURCE" "DEPS" ${ARGN})
    add_executable(${name}_fuzz ${F_SOURCE})
    _phone_existing_deps(deps ${F_DEPS})
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzz PRIVATE ${deps})
endfunction()

# phone_bench(<name> SOURCE <file> DEPS <libs>...): a Google Benchmark program <name>_bench.
function(phone_bench name)
    cmake_parse_arguments(B "" "SOURCE" "DEPS" ${ARGN})
    find_package(benchmark REQUIRED)
    add_executable(${name}_bench ${B_SOURCE})
    _phone_existing_deps(deps ${B_DEPS})
    target_link_libraries(${name}_bench PRIVATE ${deps} benchmark::benchmark benchmark::benchmark_main)
endfunction()
