#pragma once

// The PC's user profiles, for the runs that repair every user from one administrator's script:
// which profiles there are, and each one's hive opened for the run, loaded from its NTUSER.DAT
// when its user is not signed in.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/UniqueHandle.h"
#include "registry/KeyVisit.h"

struct UserProfile {
    std::wstring sid;          // "S-1-5-21-..."
    std::wstring profilePath;  // ProfileImagePath with its variables expanded: "C:\Users\alice"
    std::wstring user;         // "PC\alice" as LookupAccountSidW names it; empty when it names none
};

// Whether the SID is a user's account (S-1-5-21-…, a local or domain account) and not one of the
// service accounts S-1-5-18, -19 and -20 or anything else.
bool IsUserProfileSid(const std::wstring& sid);

// The profiles under HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList with a user's
// SID, in the order listed; nothing and the reason when the list cannot be read.
std::optional<std::vector<UserProfile>> ListUserProfiles(std::wstring& error);

// "PC\alice" for the SID; empty when the system names no account for it.
std::wstring AccountNameOf(const std::wstring& sid);

// The name under which a profile's hive lives while its user is signed in: "HKEY_USERS\<SID>".
std::wstring ProfileHiveName(const std::wstring& sid);

// One profile's hive, open for a run. A signed-in user's hive is used in place under
// HKEY_USERS\<SID>; otherwise its NTUSER.DAT is loaded under a temporary name, after enabling
// SeRestorePrivilege and SeBackupPrivilege, and unloaded when the object goes, whatever happened
// in between. A hive that cannot be opened or loaded leaves the object not opened, with the reason.
class ProfileHive {
  public:
    explicit ProfileHive(const UserProfile& profile);
    ~ProfileHive();
    ProfileHive(const ProfileHive&) = delete;
    ProfileHive& operator=(const ProfileHive&) = delete;

    bool Opened() const { return static_cast<bool>(root_); }
    const std::wstring& Failure() const { return failure_; }
    // Loaded from the file for this run (its user is not signed in).
    bool FromFile() const { return fromFile_; }
    // The key the hive sits under now: "S-1-5-21-..." or the temporary name.
    const std::wstring& KeyName() const { return keyName_; }
    // The root to run the per-user visits on, named as while its user is signed in.
    UserHive Hive() const { return {root_.get(), ProfileHiveName(sid_)}; }
    // Closes the hive and unloads it when it was loaded here; empty, or why it stays loaded.
    std::wstring Unload();

  private:
    std::wstring sid_;
    std::wstring keyName_;
    std::wstring failure_;
    bool fromFile_ = false;
    UniqueKey root_;
};

// The temporary name a profile's hive is loaded under: "Tolvane <SID>".
std::wstring TemporaryHiveName(const std::wstring& sid);

// Whether this process runs as the SYSTEM account (S-1-5-18).
bool RunningAsSystem();

// The note of a command-line run: as SYSTEM, a run of switches with a per-user half (check,
// repair, undo) without /all-users changes SYSTEM's own settings. Empty when there is nothing to say.
std::wstring SystemAccountNote(bool runningAsSystem, bool allUsers, bool perUserSwitches);
