#pragma once

#include <string>

// This program's release; a larger ID in the statistics database is a newer release.
constexpr int ReleaseNumber = 21;
constexpr wchar_t RevisionTag[] = L"V2.1-MXR";

// Sends one usage row to the statistics database. Best effort: every failure is swallowed.
void UpdateStatisticalDatabase();

// True exactly when the database answers with a release number above ReleaseNumber; false on
// every failure. Shares the connection UpdateStatisticalDatabase opened.
bool CheckReleases();

// The NetBIOS computer name, or empty text.
std::wstring GetPCName();

// The last IPv4 address listed for the computer's own host name, or empty text.
std::wstring GetLocalIPAddress();
