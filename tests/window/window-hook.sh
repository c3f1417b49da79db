# A TOLVANE_PREFIX_HOOK for the main-window tests: the typed drives of wine-drives.sh, and when asked
#   TOLVANE_TEST_UAC_ON=1          the policy value EnableLUA=1 (User Account Control on);
#   TOLVANE_TEST_RECORD_BROWSER=1  Wine's browser replaced by a script that writes the address it
#                                  is given to R:\url.txt;
#   TOLVANE_TEST_EXTRA_FONTS=1     the fonts of wine's recommended packages besides the system's
#                                  (extra-fonts.sh).
. "$(dirname "${BASH_SOURCE[0]}")/../fixtures/wine-drives.sh"

if [ -n "${TOLVANE_TEST_UAC_ON:-}" ]; then
    printf '\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Policies\\\\System] %s\n"EnableLUA"=dword:00000001\n' \
        "$(date +%s)" >>"$prefix/system.reg"
fi

if [ -n "${TOLVANE_TEST_EXTRA_FONTS:-}" ]; then
    . "$(dirname "${BASH_SOURCE[0]}")/extra-fonts.sh"
fi

if [ -n "${TOLVANE_TEST_RECORD_BROWSER:-}" ]; then
    mkdir -p "$prefix/browser"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/browser/url.tmp" && mv "%s/browser/url.tmp" "%s/browser/url.txt"\n' \
        "$prefix" "$prefix" "$prefix" >"$prefix/record-browser.sh"
    chmod +x "$prefix/record-browser.sh"
    ln -sfn "$prefix/browser" "$prefix/dosdevices/r:"
    printf '\n[Software\\\\Wine\\\\WineBrowser] %s\n"Browsers"="%s"\n' "$(date +%s)" "$prefix/record-browser.sh" \
        >>"$prefix/user.reg"
fi

# TOLVANE_TDS_SERVER set: the SQL Server stand-ins of the statistics tests run beside the program.
if [ -n "${TOLVANE_TDS_SERVER:-}" ]; then
    . "$(dirname "${BASH_SOURCE[0]}")/../../stats/tests/tds-hook.sh"
fi
