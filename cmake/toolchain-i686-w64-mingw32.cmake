# The shipped build: 32-bit, posix thread model.
set(TOLVANE_MINGW_TRIPLE i686-w64-mingw32)
set(TOLVANE_MINGW_CPU i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
