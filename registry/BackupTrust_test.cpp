// Whether a backup file's machine-wide items may be put back, as a table of what Windows shows
// of the file.
#include <gtest/gtest.h>

#include "registry/Backup.h"

namespace {

// The decision alone: Wine shows every file as owned by the administrators and keeps the DACLs
// it is given, so the cases a standard user's file makes on Windows are shown here.
struct TrustCase {
    const char* what;
    BackupFileFacts facts;
    const wchar_t* refusal;
};

BackupFileFacts Trusted() {
    BackupFileFacts facts;
    facts.inSecuredMachineFolder = true;
    facts.reparsePoint = false;
    facts.otherNames = false;
    facts.owner = FileOwner::AdministratorsOrSystem;
    facts.othersMayWrite = false;
    facts.heldWithoutWriteSharing = true;
    return facts;
}

template <typename Change>
BackupFileFacts TrustedBut(Change change) {
    BackupFileFacts facts = Trusted();
    change(facts);
    return facts;
}

TEST(BackupTrust, MachineWideItemsComeOnlyFromAnAdministratorsFileInTheSecuredFolder) {
    const TrustCase cases[] = {
        {"trusted", Trusted(), L""},
        {"per-user folder", TrustedBut([](BackupFileFacts& f) { f.inSecuredMachineFolder = false; }),
         L"in a file any user can write"},
        {"owned by a user", TrustedBut([](BackupFileFacts& f) { f.owner = FileOwner::Other; }),
         L"in a file that the administrators do not own"},
        {"DACL lets users write", TrustedBut([](BackupFileFacts& f) { f.othersMayWrite = true; }),
         L"in a file any user can write"},
        {"reparse point", TrustedBut([](BackupFileFacts& f) { f.reparsePoint = true; }),
         L"in a file that is a link to another place"},
        {"hard link", TrustedBut([](BackupFileFacts& f) { f.otherNames = true; }),
         L"in a file that is a link to another place"},
        {"shared for writing", TrustedBut([](BackupFileFacts& f) { f.heldWithoutWriteSharing = false; }),
         L"in a file that could change while it was read"},
        {"nothing known", BackupFileFacts{}, L"in a file any user can write"},
        {"user's file in the per-user folder", TrustedBut([](BackupFileFacts& f) {
             f.inSecuredMachineFolder = false;
             f.owner = FileOwner::Other;
             f.othersMayWrite = true;
         }),
         L"in a file any user can write"},
    };
    for (const TrustCase& c : cases) {
        EXPECT_EQ(MachineWideRefusal(c.facts), c.refusal) << c.what;
    }
}

}  // namespace
