#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 at the edges where narrow text is needed (exception messages, test output).
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// Lower case for comparing names that Windows compares without case (registry keys and values,
// switches).
std::wstring LowerCase(std::wstring text);
