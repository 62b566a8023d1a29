# Build helpers shared by every component.
#
# A library is every .cpp file of one folder, so adding a module needs no edit here.  A test
# program is every *_test.cpp of one folder, linked with GoogleTest; each test case becomes one
# CTest test.
#
# Every DEPS name must be a target defined before it is used (or a plain linker flag starting
# with '-'): a misspelt or misplaced name stops the configuration instead of silently leaving
# the library off the link line.  A library folder that has no sources yet still defines its
# target (an interface library carrying the include root and the dependencies), so a level can
# name the folder above or beside it before that folder's first file lands.
#
# Private headers: a library keeps the headers only its own sources (and its own tests) may
# include under <folder>/private/<folder>/, and includes them with their folder name as any
# other header ("httpd/httpd_private.h").  Only the library itself has <folder>/private on its
# include path; its tests and fuzz targets get it by naming <name>_private in their DEPS.
# Everyone else who writes that include gets "no such file".

include(GoogleTest)

# Stops the configuration at the first DEPS name that is neither a target nor a linker flag.
function(_phone_check_deps who)
    foreach(dep ${ARGN})
        if(NOT TARGET ${dep} AND NOT dep MATCHES "^-")
            message(FATAL_ERROR "${who}: unknown dependency '${dep}' "
                                "(no such target here; is it misspelt, or defined further down?)")
        endif()
    endforeach()
endfunction()

# phone_library(<name> DIR <folder> ROOT <include root> [DEPS <libs>...])
# Includes name their folder below the program's root ("runtime/ktimer.h"), so two programs'
# headers of the same name never meet.
# A folder that has grown past a screenful of files keeps its modules in subfolders by concern
# (phone/machine/, phone/media/, ...): their .cpp files belong to the same library.  A subfolder
# named main holds a program's main and stays out of the library.
function(phone_library name)
    cmake_parse_arguments(L "" "DIR;ROOT" "DEPS" ${ARGN})
    if(NOT L_DIR OR NOT L_ROOT)
        message(FATAL_ERROR "phone_library(${name}): DIR and ROOT are required")
    endif()
    _phone_check_deps("phone_library(${name})" ${L_DEPS})
    file(GLOB srcs CONFIGURE_DEPENDS ${L_DIR}/*.cpp ${L_DIR}/*/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/main/[^/]*$")
    if(NOT srcs)
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${L_ROOT})
        target_link_libraries(${name} INTERFACE ${L_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${L_ROOT})
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    if(IS_DIRECTORY ${L_DIR}/private)
        target_include_directories(${name} PRIVATE ${L_DIR}/private)
        add_library(${name}_private INTERFACE)
        target_include_directories(${name}_private INTERFACE ${L_DIR}/private)
        target_link_libraries(${name}_private INTERFACE ${name})
    endif()
endfunction()

# phone_tests(<name> DIR <folder> [DEPS <libs>...])
# PHONE_TESTDATA_DIR is the program's tests/testdata folder: outside data (test corpora) the
# tests read, kept in the project so a fresh clone runs them alone.
function(phone_tests name)
    cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
    _phone_check_deps("phone_tests(${name})" ${T_DEPS})
    if(NOT BUILD_TESTING)
        return()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp ${T_DIR}/*/*_test.cpp)
    if(NOT srcs)
        return()
    endif()
    file(GLOB helpers CONFIGURE_DEPENDS ${T_DIR}/*_fixture.cpp ${T_DIR}/*/*_fixture.cpp)
    get_filename_component(tests_root ${T_DIR} DIRECTORY)
    add_executable(${name} ${srcs} ${helpers})
    # A fixture is included by its bare name, also from a sibling subfolder's tests.
    file(GLOB subdirs LIST_DIRECTORIES true ${T_DIR}/*)
    list(FILTER subdirs EXCLUDE REGEX "/(data|testdata)$")
    set(fixture_dirs ${T_DIR})
    foreach(d ${subdirs})
        if(IS_DIRECTORY ${d})
            list(APPEND fixture_dirs ${d})
        endif()
    endforeach()
    target_include_directories(${name} PRIVATE ${fixture_dirs})
    target_link_libraries(${name} PRIVATE ${T_DEPS} testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${name} PRIVATE
        PHONE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        PHONE_BINARY_DIR="${CMAKE_BINARY_DIR}"
        PHONE_TESTDATA_DIR="${tests_root}/testdata")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    _phone_label_process_tests(${name} ${srcs} ${helpers})
endfunction()

# The suites a test program marks with PROCESS_TESTS(Suite) (testing/proc_harness.h) get the
# CTest label "process".  The sources are read when CTest starts, after the discovered tests
# are defined, so a mark added to a file needs no new configuration.
set(_PHONE_LABEL_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/label-process-tests.cmake)
function(_phone_label_process_tests name)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
         "set(PHONE_TESTS_VAR ${name}_TESTS)\n"
         "set(PHONE_TEST_SOURCES [[${ARGN}]])\n"
         "include([[${_PHONE_LABEL_SCRIPT}]])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# phone_program(<name> SOURCES <files>... [DEPS <libs>...])
function(phone_program name)
    cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
    _phone_check_deps("phone_program(${name})" ${P_DEPS})
    add_executable(${name} ${P_SOURCES})
    target_link_libraries(${name} PRIVATE ${P_DEPS})
endfunction()

# phone_fuzz(<name> SOURCE <file> DEPS <libs>...): a libFuzzer target <name>_fuzz (clang only).
# CI runs each for a bounded time, starting from fuzz/corpus/<name>/ when that folder exists.
function(phone_fuzz name)
    cmake_parse_arguments(F "" "SOURCE" "DEPS" ${ARGN})
    _phone_check_deps("phone_fuzz(${name})" ${F_DEPS})
    add_executable(${name}_fuzz ${F_SOURCE})
    target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name}_fuzz PRIVATE ${F_DEPS})
endfunction()

# phone_bench(<name> SOURCE <file> DEPS <libs>...): a Google Benchmark program <name>_bench.
function(phone_bench name)
    cmake_parse_arguments(B "" "SOURCE" "DEPS" ${ARGN})
    _phone_check_deps("phone_bench(${name})" ${B_DEPS})
    find_package(benchmark REQUIRED)
    add_executable(${name}_bench ${B_SOURCE})
    target_link_libraries(${name}_bench PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# phone_refuse_link(<library> <why>): at the end of the configuration, stops it when a target
# of the calling folder links <library>, directly or through another library.  Checked last,
# so targets added after the call count too.
function(phone_refuse_link library why)
    # A deferred call reads its arguments when it runs: write the values into it now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL
        _phone_check_refused_link [[${CMAKE_CURRENT_SOURCE_DIR}]] [[${library}]] [[${why}]])")
endfunction()

function(_phone_linked_closure target out)
    set(seen "")
    set(todo ${target})
    while(todo)
        list(POP_FRONT todo t)
        if(NOT TARGET ${t} OR t IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${t})
        get_target_property(type ${t} TYPE)
        set(props INTERFACE_LINK_LIBRARIES)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            list(APPEND props LINK_LIBRARIES)
        endif()
        foreach(p ${props})
            get_target_property(libs ${t} ${p})
            if(libs)
                list(APPEND todo ${libs})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_phone_check_refused_link dir library why)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
        _phone_linked_closure(${t} linked)
        if(library IN_LIST linked)
            message(FATAL_ERROR "${t} links ${library}: ${why}")
        endif()
    endforeach()
endfunction()
