// The usage report and release check against SQL Server stand-ins started for each test by
// stats/tests/tds-hook.sh, through Wine's odbc32, unixODBC and FreeTDS.
#include "stats/Statistics.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/Text.h"
#include "tests/fixtures/ReadOnlyKey.h"

namespace {

using Clock = std::chrono::steady_clock;

const wchar_t kActiveComputerNameKey[] = L"System\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";
const wchar_t kPassword[] = L"pbLrt42";

void SetRegistryText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr), ERROR_SUCCESS);
    LONG status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

void DeleteSettings() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kStatisticsSettingsKey);
}

void WriteSettings(const std::map<std::wstring, std::wstring>& values) {
    DeleteSettings();
    for (const auto& [name, text] : values) {
        SetRegistryText(HKEY_LOCAL_MACHINE, kStatisticsSettingsKey, name.c_str(), text);
    }
}

std::string ReadFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring TdsDir() {
    const wchar_t* dir = _wgetenv(L"TOLVANE_TDS_DIR");
    return dir != nullptr ? dir : L"";
}

// The port of one stand-in, from the list the hook's launcher wrote.
int ServerPort(const std::string& name) {
    std::istringstream lines(ReadFile(TdsDir() + L"\\servers.txt"));
    std::string caseName;
    int port = 0;
    while (lines >> caseName >> port) {
        if (caseName == name) {
            return port;
        }
    }
    ADD_FAILURE() << "no test server '" << name << "' (TOLVANE_TDS_DIR=" << ToUtf8(TdsDir()) << ")";
    return 0;
}

std::wstring ServerAddress(const std::string& name) {
    return L"127.0.0.1," + std::to_wstring(ServerPort(name));
}

// One counter of a stand-in's JSON counters file, or -1 while it cannot be read.
int Counter(const std::string& server, const std::string& key) {
    std::string json = ReadFile(TdsDir() + L"\\" + FromUtf8(server) + L".json");
    std::smatch match;
    if (!std::regex_search(json, match, std::regex("\"" + key + "\": (\\d+)"))) {
        return -1;
    }
    return std::stoi(match[1]);
}

// The server counts in its own threads: wait for a counter to reach at least `least`, then read it.
int CounterAfter(const std::string& server, const std::string& key, int least) {
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int value = Counter(server, key);
    while (value < least && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = Counter(server, key);
    }
    return value;
}

std::string CountersText(const std::string& server) {
    return ReadFile(TdsDir() + L"\\" + FromUtf8(server) + L".json");
}

// Reads a table back through a connection of the test's own, every column as text.
std::vector<std::vector<std::wstring>> SelectTexts(const std::string& server, const std::wstring& query) {
    std::vector<std::vector<std::wstring>> rows;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::wstring text =
        L"DRIVER={SQL Server};SERVER=" + ServerAddress(server) + L";DATABASE=fixstats;UID=sadmin;PWD=" + kPassword;
    SQLRETURN status = SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                         nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(status)) << "the test's own connection failed";
    if (SQL_SUCCEEDED(status)) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        std::wstring sql = query;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS)));
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            std::vector<std::wstring> row;
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                wchar_t buffer[512] = {};
                SQLLEN length = 0;
                SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &length);
                row.push_back(length == SQL_NULL_DATA ? L"<NULL>" : buffer);
            }
            rows.push_back(row);
        }
        while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return rows;
}

// Milliseconds since 1601 of a local time, for comparing stored timestamps.
int64_t MillisecondsOf(const SYSTEMTIME& time) {
    FILETIME file;
    SystemTimeToFileTime(&time, &file);
    return static_cast<int64_t>((static_cast<uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime) / 10000;
}

// "YYYY-MM-DD hh:mm:ss.fff" as the server gives a datetime back; -1 when the text is not one.
int64_t ParseTimestamp(const std::wstring& text) {
    std::wsmatch m;
    if (!std::regex_match(text, m,
                          std::wregex(L"(\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d{3})\\d*"))) {
        return -1;
    }
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(std::stoi(m[1]));
    time.wMonth = static_cast<WORD>(std::stoi(m[2]));
    time.wDay = static_cast<WORD>(std::stoi(m[3]));
    time.wHour = static_cast<WORD>(std::stoi(m[4]));
    time.wMinute = static_cast<WORD>(std::stoi(m[5]));
    time.wSecond = static_cast<WORD>(std::stoi(m[6]));
    time.wMilliseconds = static_cast<WORD>(std::stoi(m[7]));
    return MillisecondsOf(time);
}

class StatisticsTest : public testing::Test {
  protected:
    void SetUp() override {
        CloseStatisticalDatabase();
        DeleteSettings();
    }
    void TearDown() override {
        CloseStatisticalDatabase();
        DeleteSettings();
    }

    void UseServer(const std::string& name, const std::wstring& password = kPassword) {
        WriteSettings({{L"Server", ServerAddress(name)}, {L"Password", password}});
    }

    std::wstring windowsDescription_;  // what the probe would hand to the report
};

TEST_F(StatisticsTest, SendsTheUsageRowWithItsValuesIntact) {
    UseServer("release22");
    windowsDescription_ = L"Microsoft Windows O'Neil \u00e9dition \u0416\u0437 Version 6.1 Build 7601 ";
    // GetComputerNameW reads the active name; names with a quote or outside ASCII must arrive as they are.
    const std::vector<std::wstring> names = {L"OFFICE-PC", L"O'BRIEN-PC", L"\u00c6BLE-\u041f\u041a-\u00ff"};
    std::vector<std::pair<int64_t, int64_t>> windows;
    for (const std::wstring& name : names) {
        SetRegistryText(HKEY_LOCAL_MACHINE, kActiveComputerNameKey, L"ComputerName", name);
        ASSERT_EQ(GetPCName(), name);
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        UpdateStatisticalDatabase(windowsDescription_);
        GetLocalTime(&after);
        windows.emplace_back(MillisecondsOf(before), MillisecondsOf(after));
    }
    EXPECT_TRUE(CheckReleases());

    auto rows = SelectTexts("release22", L"select LDate, PCName, IPAddr, Revision, OS from TolvaneLog order by ID");
    ASSERT_EQ(rows.size(), names.size());
    std::wstring address = GetLocalIPAddress();
    EXPECT_FALSE(address.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(ToUtf8(names[i]));
        int64_t stored = ParseTimestamp(rows[i][0]);
        ASSERT_NE(stored, -1) << ToUtf8(rows[i][0]);
        // SQL Server's datetime keeps 1/300 s, so the stored time may be up to 3 ms off either way.
        EXPECT_GE(stored, windows[i].first - 3) << ToUtf8(rows[i][0]);
        EXPECT_LE(stored, windows[i].second + 3) << ToUtf8(rows[i][0]);
        EXPECT_EQ(rows[i][1], names[i]);
        EXPECT_EQ(rows[i][2], address);
        EXPECT_EQ(rows[i][3], L"V2.1-MXR");
        EXPECT_EQ(rows[i][4], windowsDescription_);
    }
    // The call's window says nothing of the milliseconds on a slow machine; a report that dropped
    // them would store whole seconds in every row, which a true clock gives about once in 300^3.
    bool anyFraction = false;
    for (const auto& row : rows) {
        anyFraction = anyFraction || ParseTimestamp(row[0]) % 1000 != 0;
    }
    EXPECT_TRUE(anyFraction) << "every stored time is a whole second";

    // One login for all four operations, with the connection's fixed settings.
    EXPECT_EQ(CounterAfter("release22", "logins", 2), 2) << "the report's connection and the test's own";
    // Every result was read to its end, so nothing had to be cancelled.
    EXPECT_EQ(Counter("release22", "attentions"), 0);
    std::string counters = CountersText("release22");
    EXPECT_NE(counters.find("\"host\": \"MANAGER\""), std::string::npos) << counters;
    EXPECT_NE(counters.find("\"user\": \"sadmin\""), std::string::npos) << counters;
    EXPECT_NE(counters.find("\"database\": \"fixstats\""), std::string::npos) << counters;
    EXPECT_NE(counters.find("\"packet_size\": 4096"), std::string::npos) << counters;
    EXPECT_NE(counters.find("\"tds_version\": \"0x74000004\""), std::string::npos) << counters;
}

TEST_F(StatisticsTest, EmptyValuesAreSentAsEmptyText) {
    UseServer("release21");
    windowsDescription_.clear();
    // Sixteen characters do not fit the NetBIOS buffer: the name cannot be had.
    SetRegistryText(HKEY_LOCAL_MACHINE, kActiveComputerNameKey, L"ComputerName", L"ABCDEFGHIJKLMNOP");
    ASSERT_EQ(GetPCName(), L"");
    UpdateStatisticalDatabase(windowsDescription_);
    auto rows = SelectTexts("release21", L"select PCName, Revision, OS from TolvaneLog");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"", L"V2.1-MXR", L""}));
}

TEST_F(StatisticsTest, NewerReleaseOnlyAboveTwentyOne) {
    struct Case {
        const char* server;
        bool newer;
    };
    for (Case c : {Case{"release21", false}, Case{"release22", true}, Case{"empty", false}}) {
        SCOPED_TRACE(c.server);
        CloseStatisticalDatabase();
        UseServer(c.server);
        EXPECT_EQ(CheckReleases(), c.newer);
        EXPECT_EQ(CounterAfter(c.server, "logins", 1), 1);
    }
}

TEST_F(StatisticsTest, MissingLogTableStillAnswersOnTheSameConnection) {
    UseServer("nolog");
    UpdateStatisticalDatabase(windowsDescription_);
    EXPECT_TRUE(CheckReleases());
    EXPECT_GE(CounterAfter("nolog", "errors", 1), 1) << "the insert was not refused";
    EXPECT_EQ(Counter("nolog", "connections"), 1);
}

TEST_F(StatisticsTest, WrongPasswordFailsSilentlyAfterTwoAttempts) {
    UseServer("release22", L"pbLrt43");
    UpdateStatisticalDatabase(windowsDescription_);
    EXPECT_FALSE(CheckReleases());
    EXPECT_EQ(CounterAfter("release22", "login_failures", 2), 2);
    EXPECT_EQ(Counter("release22", "logins"), 0);
}

TEST_F(StatisticsTest, PasswordWithSeparatorsReachesTheServer) {
    // FreeTDS reads a braced value up to its first "}", so the password holds none.
    UseServer("braced", L"pb;L{rt=42");
    EXPECT_TRUE(CheckReleases());
}

// How soon it fails (no wait for the login time-out) is the benchmarks' start with a closed port.
TEST_F(StatisticsTest, ClosedPortFails) {
    UseServer("closed");
    UpdateStatisticalDatabase(windowsDescription_);
    EXPECT_FALSE(CheckReleases());
}

TEST_F(StatisticsTest, SilentServerCostsTwoLoginTimeouts) {
    UseServer("silent");
    auto start = Clock::now();
    UpdateStatisticalDatabase(windowsDescription_);
    EXPECT_FALSE(CheckReleases());
    auto elapsed = Clock::now() - start;
    EXPECT_EQ(CounterAfter("silent", "connections", 2), 2);
    EXPECT_GE(elapsed, std::chrono::seconds(19));
}

TEST_F(StatisticsTest, AQueryThatGetsNoAnswerIsGivenUpAfterEightSeconds) {
    // The server logs in at once and holds every query 40 s.
    UseServer("slowquery");
    auto start = Clock::now();
    UpdateStatisticalDatabase(windowsDescription_);
    auto afterInsert = Clock::now();
    EXPECT_FALSE(CheckReleases());
    auto end = Clock::now();
    EXPECT_GE(afterInsert - start, std::chrono::seconds(7));
    EXPECT_GE(end - afterInsert, std::chrono::seconds(7));
    // Each query was cancelled, not waited out: the server holds it 40 s and then answers.
    EXPECT_GE(CounterAfter("slowquery", "attentions", 2), 2);
}

TEST_F(StatisticsTest, WithoutSettingsNothingConnects) {
    const std::wstring server = ServerAddress("release22");
    const std::vector<std::map<std::wstring, std::wstring>> incomplete = {
        {},
        {{L"Server", server}},
        {{L"Server", server}, {L"Password", L""}},
        {{L"Server", L""}, {L"Password", kPassword}},
        {{L"Password", kPassword}},
    };
    for (const auto& values : incomplete) {
        WriteSettings(values);
        UpdateStatisticalDatabase(windowsDescription_);
        EXPECT_FALSE(CheckReleases());
    }
    DeleteSettings();
    UpdateStatisticalDatabase(windowsDescription_);
    EXPECT_FALSE(CheckReleases());

    // Once complete, the one connection made is this one.
    UseServer("release22");
    EXPECT_TRUE(CheckReleases());
    EXPECT_EQ(CounterAfter("release22", "connections", 1), 1);
}

TEST(StatisticsSettingsTest, ReadsValuesAndDefaults) {
    WriteSettings({{L"Server", L"stats.example.net"}, {L"Password", L"secret"}});
    auto settings = ReadStatisticsSettings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->server, L"stats.example.net");
    EXPECT_EQ(settings->password, L"secret");
    EXPECT_EQ(settings->database, L"fixstats");
    EXPECT_EQ(settings->userName, L"sadmin");

    WriteSettings(
        {{L"Server", L"127.0.0.1,14330"}, {L"Password", L"p"}, {L"Database", L"other"}, {L"UserName", L"reporter"}});
    settings = ReadStatisticsSettings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->database, L"other");
    EXPECT_EQ(settings->userName, L"reporter");

    // A value of another type counts as missing.
    WriteSettings({{L"Password", L"p"}});
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStatisticsSettingsKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    DWORD number = 1;
    RegSetValueExW(key, L"Server", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);
    EXPECT_FALSE(ReadStatisticsSettings().has_value());
    DeleteSettings();
}

// A standard user may read the key but not write it; the settings must still be read.
TEST(StatisticsSettingsTest, ReadsAKeyThatAllowsOnlyReading) {
    WriteSettings({{L"Server", L"stats.example.net"}, {L"Password", L"secret"}});
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStatisticsSettingsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_TRUE(tolvane_test::RestrictKeyToReading(key));
    RegCloseKey(key);
    HKEY probe = nullptr;
    ASSERT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStatisticsSettingsKey, 0, KEY_ALL_ACCESS, &probe), ERROR_SUCCESS)
        << "the key still grants full access";
    auto settings = ReadStatisticsSettings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->server, L"stats.example.net");
}

TEST(StatisticsSettingsTest, ConnectionStringBracesValuesThatNeedIt) {
    struct Case {
        StatisticsSettings settings;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {{L"127.0.0.1,14330", L"fixstats", L"sadmin", L"pbLrt42"},
         L"DRIVER={SQL Server};SERVER=127.0.0.1,14330;DATABASE=fixstats;UID=sadmin;PWD=pbLrt42;WSID=MANAGER;"
         L"AutoTranslate=yes;Encrypt=no"},
        {{L"host\\inst", L"db", L"u", L"a;b}c{d=e"},
         L"DRIVER={SQL Server};SERVER=host\\inst;DATABASE=db;UID=u;PWD={a;b}}c{d=e};WSID=MANAGER;"
         L"AutoTranslate=yes;Encrypt=no"},
        {{L"h", L"db", L"u", L" pw "},
         L"DRIVER={SQL Server};SERVER=h;DATABASE=db;UID=u;PWD={ pw };WSID=MANAGER;AutoTranslate=yes;Encrypt=no"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatisticsConnectionString(c.settings), c.expected);
    }
}

}  // namespace
