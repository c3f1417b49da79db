# Test-only build of the same sources, for hosts whose kernel cannot run 32-bit code
# (and so cannot run 32-bit Wine).
set(TOLVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(TOLVANE_MINGW_CPU x86_64)
set(TOLVANE_THREAD_MODEL posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
