# The program's layers: one static library per folder, tolvane_<folder>. A folder's headers are
# included as "<folder>/Name.h" from an include directory that holds that folder alone (a link to
# it), so a target finds the headers of the folders it links and of no other, and an include
# across a forbidden line fails to build. The layers link each other PRIVATE: a target names
# every folder it includes, nothing is seen second-hand.

# tolvane_include_folder(TARGET FOLDER): TARGET and the targets that link it include FOLDER's headers.
function(tolvane_include_folder target folder)
    set(dir ${CMAKE_BINARY_DIR}/include/${folder})
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${dir})
endfunction()

# tolvane_layer(FOLDER SOURCES ... [USES folder ...] [SYSTEM lib ...]): the library of FOLDER,
# linked with the layers of the USES folders and the system libraries it calls.
function(tolvane_layer folder)
    cmake_parse_arguments(L "" "" "SOURCES;USES;SYSTEM" ${ARGN})
    add_library(tolvane_${folder} STATIC ${L_SOURCES})
    tolvane_include_folder(tolvane_${folder} ${folder})
    list(TRANSFORM L_USES PREPEND tolvane_)
    target_link_libraries(tolvane_${folder} PRIVATE ${L_USES} ${L_SYSTEM})
endfunction()
