# The shipped build: 32-bit. Its exe takes the win32 thread model, whose runtime imports nothing
# that Windows XP lacks (the posix one's static winpthreads imports GetTickCount64). A build
# with the Wine tests takes the posix model, which std::thread in the tests needs, and builds
# the exe apart with the win32 one (app/CMakeLists.txt).
set(TOLVANE_MINGW_TRIPLE i686-w64-mingw32)
set(TOLVANE_MINGW_CPU i686)
if(TOLVANE_WINE_TESTS)
    set(TOLVANE_THREAD_MODEL posix)
else()
    set(TOLVANE_THREAD_MODEL win32)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
