#pragma once

// The program's version, for the version resource and the command line's report.
#define TOLVANE_VERSION_NUMBERS 2, 1, 1, 77
#define TOLVANE_VERSION_TEXT "2.1.1.77"
