# The shipped exe's PE time stamp is the last commit's time, not the link's: two builds of one
# commit are then the same file, byte for byte (the PE checksum follows from the stamp).
# binutils' ld takes the stamp from SOURCE_DATE_EPOCH. The link runs through
# cmake/link-at-source-date.sh, which sets it from a file that a step before every link keeps at
# the commit's time; the file is rewritten only when that time changes, so a new commit relinks.
#   tolvane_stamp_from_commit(TARGET)
# Run as a script (cmake -DSOURCE_DIR=... -DOUT=... -P TolvaneSourceDate.cmake) it writes that
# file: the last commit's time in a git clone; elsewhere SOURCE_DATE_EPOCH from the environment,
# or nothing, and ld then stamps the link's time.
if(CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required(VERSION 3.20)
    if(EXISTS "${SOURCE_DIR}/.git")
        # Only reads the history of sources this build compiles anyway, whoever owns the clone.
        execute_process(COMMAND git -c safe.directory=${SOURCE_DIR} -C ${SOURCE_DIR} log -1 --format=%ct
                        OUTPUT_VARIABLE epoch ERROR_VARIABLE error RESULT_VARIABLE result
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
            message(FATAL_ERROR "tolvane: could not read the last commit's time, which the exe's "
                                "time stamp needs (git log: ${result} ${error})")
        endif()
    elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
        set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    else()
        set(epoch "")
    endif()
    set(old "-")
    if(EXISTS "${OUT}")
        file(READ "${OUT}" old)
    endif()
    if(NOT "${old}" STREQUAL "${epoch}")
        file(WRITE "${OUT}" "${epoch}")
        if("${epoch}" STREQUAL "")
            message(STATUS "tolvane: no git clone and no SOURCE_DATE_EPOCH: the exe is stamped with "
                           "the time of its link")
        endif()
    endif()
    return()
endif()

function(tolvane_stamp_from_commit target)
    set(date_file ${CMAKE_BINARY_DIR}/source-date)
    if(NOT TARGET tolvane_source_date)
        add_custom_target(tolvane_source_date
            COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${date_file}
                    -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
            BYPRODUCTS ${date_file}
            COMMENT "The time of the last commit, for the exe's time stamp"
            VERBATIM)
    endif()
    add_dependencies(${target} tolvane_source_date)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${date_file})
    set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
                 sh ${CMAKE_SOURCE_DIR}/cmake/link-at-source-date.sh ${date_file})
endfunction()
