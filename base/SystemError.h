#pragma once

#include <string>

// The system's message text for an error code, with trailing blanks, line breaks and full
// stops removed (the error box adds its own full stop).
std::wstring SysErrorMessage(unsigned long code);
