/*
 * Turns a Windows error code into message text.
 */
#include "base/SystemError.h"

#include <windows.h>

std::wstring SysErrorMessage(unsigned long code) {
    wchar_t buffer[512];
    // Placeholders such as %1 stay in the text, as no arguments are passed. A failed call returns
    // 0, which gives an empty string.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                  static_cast<DWORD>(std::size(buffer)), nullptr);
    while (length > 0 && (buffer[length - 1] <= L' ' || buffer[length - 1] == L'.')) {
        --length;
    }
    return std::wstring(buffer, length);
}
