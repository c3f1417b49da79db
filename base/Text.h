#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 at the edges where narrow text is needed (exception messages, the report,
// piped output). A lone surrogate becomes U+FFFD, on every Windows: Windows XP's own converter
// would write it as the three bytes of an invalid sequence.
std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// Lower case for comparing names that Windows compares without case (registry keys and values,
// switches).
std::wstring LowerCase(std::wstring text);

// Text read from the PC made safe to print on a console or into a pipe: control characters
// (below U+0020 except tab, U+007F to U+009F) as \xNN, lone surrogates and the bidirectional
// embedding, override and isolate marks as \uNNNN, so that no value can move the cursor, recolour
// or clear the console, start a new line or reorder what is shown.
std::wstring EscapeForConsole(std::wstring_view text);
