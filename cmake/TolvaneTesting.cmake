# Test helpers. Every Windows test exe runs under Wine through scripts/wine-run.sh, each
# ctest test in a fresh prefix copied from the build's template.
include(CTest)
set(TOLVANE_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_WINE_RUN} ${CMAKE_BINARY_DIR} ${TOLVANE_WINE_ARCH})

if(TOLVANE_WINE_TESTS)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    include(GoogleTest)
endif()

# tolvane_test_code(TARGET ...): marks targets as test code, compiled for the test machines'
# Windows instead of the shipped program's oldest one.
function(tolvane_test_code)
    set_target_properties(${ARGN} PROPERTIES TOLVANE_TEST_CODE ON)
endfunction()

# tolvane_add_gtest(NAME SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [WINE_ARCH win32|win64]
#                   [TEST_PREFIX prefix] [PROPERTIES name value ...] [PURE])
# A GoogleTest exe linked with base/ and the LIBS, which name the layers it tests (and whatever
# else it includes); its tests are discovered through Wine.
# WINE_ARCH runs it in a prefix of another architecture than the build's. PROPERTIES are
# further ctest properties of each of its tests (RUN_SERIAL TRUE for one that reads the screen).
# TEST_PREFIX goes before each test's name, for the tests of a source that another exe also runs.
# Its tests carry the label wine, or window when it links the test driver: those wait for
# another process's windows, and the emulated 32-bit machine runs them one at a time.
# PURE marks an exe of table tests of pure logic (no window, no second process, no machine state
# but files of its own): one ctest test, named after the exe, runs all of its cases in one Wine
# start, labelled pure, which scripts/test.sh runs first and ctest -L pure alone.
function(tolvane_add_gtest name)
    if(NOT TOLVANE_WINE_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "PURE" "TIMEOUT;WINE_ARCH;TEST_PREFIX" "SOURCES;LIBS;ENV;PROPERTIES" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${name} ${T_SOURCES})
    tolvane_test_code(${name})
    target_link_libraries(${name} PRIVATE tolvane_base ${T_LIBS} GTest::gtest GTest::gtest_main)
    # gtest_discover_tests takes the emulator the target has when it is called.
    set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
    if(T_WINE_ARCH)
        set(emulator ${TOLVANE_WINE_RUN} ${CMAKE_BINARY_DIR} ${T_WINE_ARCH})
    endif()
    # The variables go through env in front of the emulator: gtest_discover_tests would pass
    # only the first of several as the ENVIRONMENT property.
    if(T_ENV)
        set(emulator env ${T_ENV} ${emulator})
    endif()
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    if(T_PURE)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS pure ${T_PROPERTIES})
        return()
    endif()
    set(label wine)
    if(tolvane_driver IN_LIST T_LIBS)
        set(label window)
    endif()
    # A ceiling only: listing the tests through Wine under emulation on a busy machine took more
    # than two minutes for one exe.
    gtest_discover_tests(${name}
        TEST_PREFIX "${T_TEST_PREFIX}"
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 600
        PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${label} ${T_PROPERTIES})
endfunction()
