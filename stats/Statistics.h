#pragma once

#include <optional>
#include <string>

// This program's release; a larger ID in the statistics database is a newer release.
constexpr int ReleaseNumber = 21;
constexpr wchar_t RevisionTag[] = L"V2.1-MXR";

// Where the maker's deployment keeps the connection settings (HKEY_LOCAL_MACHINE, 64-bit view).
constexpr wchar_t kStatisticsSettingsKey[] = L"SOFTWARE\\Velmora\\Tolvane\\Statistics";

// Sends one usage row, with the probe's description of Windows, to the statistics database. Best
// effort: every failure is swallowed.
void UpdateStatisticalDatabase(const std::wstring& windowsDescription);

// True exactly when the database answers with a release number above ReleaseNumber; false on
// every failure. Shares the connection UpdateStatisticalDatabase opened.
bool CheckReleases();

// The NetBIOS computer name, or empty text.
std::wstring GetPCName();

// The last IPv4 address listed for the computer's own host name, or empty text.
std::wstring GetLocalIPAddress();

// The last IPv4 address the resolver lists for a host name, or empty text.
std::wstring LastIPv4AddressOf(const std::string& hostName);

struct StatisticsSettings {
    std::wstring server;  // ODBC server text: "host", "host,port" or "host\instance"
    std::wstring database;
    std::wstring userName;
    std::wstring password;
};

// Reads the settings key read-only. Empty when Server or Password is missing or empty; Database
// and UserName fall back to "fixstats" and "sadmin".
std::optional<StatisticsSettings> ReadStatisticsSettings();

// The connection string for Windows' "SQL Server" ODBC driver; values that need it are braced.
std::wstring StatisticsConnectionString(const StatisticsSettings& settings);

// Closes the shared connection if it is open; the next operation opens it again.
void CloseStatisticalDatabase();
