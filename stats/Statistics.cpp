#include "stats/Statistics.h"

#include <windows.h>

#include <sql.h>
#include <sqlext.h>
#include <winsock.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/UniqueHandle.h"
#include "registry/Registry.h"

namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 10;
constexpr SQLULEN kQueryTimeoutSeconds = 8;
constexpr SQLULEN kPacketSizeBytes = 4096;

template <SQLSMALLINT Type>
struct OdbcHandleTraits {
    using Handle = SQLHANDLE;
    static SQLHANDLE Empty() { return SQL_NULL_HANDLE; }
    static void Close(SQLHANDLE handle) { SQLFreeHandle(Type, handle); }
};

using UniqueEnvironment = UniqueHandle<OdbcHandleTraits<SQL_HANDLE_ENV>>;
using UniqueConnection = UniqueHandle<OdbcHandleTraits<SQL_HANDLE_DBC>>;
using UniqueStatement = UniqueHandle<OdbcHandleTraits<SQL_HANDLE_STMT>>;

// A REG_SZ value of an open key, or empty text when it is missing or of another type.
std::wstring ReadText(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD byteCount = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &byteCount) != ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    std::vector<wchar_t> buffer(byteCount / sizeof(wchar_t) + 1, L'\0');
    byteCount = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &byteCount) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return {};
    }
    // The stored text need not end in a NUL; the extra slot guarantees one.
    return std::wstring(buffer.data());
}

// An ODBC attribute value: integer attributes travel in the pointer argument.
SQLPOINTER IntegerAttribute(SQLULEN value) {
    return reinterpret_cast<SQLPOINTER>(value);
}

// Connection string values with separators or outer blanks go in braces, with "}" doubled.
std::wstring ConnectionValue(const std::wstring& value) {
    bool needsBraces = value.find_first_of(L";{}") != std::wstring::npos ||
                       (!value.empty() && (value.front() == L' ' || value.back() == L' '));
    if (!needsBraces) {
        return value;
    }
    std::wstring braced = L"{";
    for (wchar_t c : value) {
        braced += c;
        if (c == L'}') {
            braced += L'}';
        }
    }
    return braced + L'}';
}

// The one connection both operations share. It stays open once opened; a failed open leaves it
// closed so that the next operation tries again.
class SharedConnection {
  public:
    ~SharedConnection() { Close(); }

    // The open connection, or null when there are no settings or the open failed.
    SQLHDBC Open() {
        if (open_) {
            return connection_.get();
        }
        std::optional<StatisticsSettings> settings = ReadStatisticsSettings();
        if (!settings) {
            return SQL_NULL_HDBC;
        }
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, environment_.put())) ||
            !SQL_SUCCEEDED(
                SQLSetEnvAttr(environment_.get(), SQL_ATTR_ODBC_VERSION, IntegerAttribute(SQL_OV_ODBC3), 0)) ||
            !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_.get(), connection_.put())) ||
            !SQL_SUCCEEDED(SQLSetConnectAttrW(connection_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                              IntegerAttribute(kLoginTimeoutSeconds), 0)) ||
            !SQL_SUCCEEDED(
                SQLSetConnectAttrW(connection_.get(), SQL_ATTR_PACKET_SIZE, IntegerAttribute(kPacketSizeBytes), 0))) {
            Close();
            return SQL_NULL_HDBC;
        }
        std::wstring text = StatisticsConnectionString(*settings);
        SQLRETURN status = SQLDriverConnectW(connection_.get(), nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                             SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // The password should not linger in freed memory.
        SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
        SecureZeroMemory(settings->password.data(), settings->password.size() * sizeof(wchar_t));
        if (!SQL_SUCCEEDED(status)) {
            Close();
            return SQL_NULL_HDBC;
        }
        open_ = true;
        return connection_.get();
    }

    void Close() {
        if (open_) {
            SQLDisconnect(connection_.get());
            open_ = false;
        }
        connection_.reset();
        environment_.reset();
    }

  private:
    UniqueEnvironment environment_;
    UniqueConnection connection_;  // freed before the environment it belongs to
    bool open_ = false;
};

SharedConnection& TheConnection() {
    static SharedConnection connection;
    return connection;
}

// A statement on the connection with the query timeout set; empty on failure.
UniqueStatement NewStatement(SQLHDBC connection) {
    UniqueStatement statement;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, statement.put())) ||
        !SQL_SUCCEEDED(
            SQLSetStmtAttrW(statement.get(), SQL_ATTR_QUERY_TIMEOUT, IntegerAttribute(kQueryTimeoutSeconds), 0))) {
        statement.reset();
    }
    return statement;
}

// Reads every pending result to the end, so that freeing the statement sends no cancel.
void DrainResults(SQLHSTMT statement) {
    SQLRETURN status;
    do {
        status = SQLMoreResults(statement);
    } while (SQL_SUCCEEDED(status));
}

// Binds a wide text as an input parameter; text and length must outlive the execution.
bool BindText(SQLHSTMT statement, SQLUSMALLINT number, const std::wstring& text, SQLLEN& length) {
    length = static_cast<SQLLEN>(text.size() * sizeof(wchar_t));
    SQLULEN columnSize = std::max<SQLULEN>(text.size(), 1);
    return SQL_SUCCEEDED(SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, columnSize, 0,
                                          const_cast<wchar_t*>(text.c_str()), length, &length));
}

void InsertUsageRow(SQLHDBC connection, const SYSTEMTIME& now, const std::wstring& pcName, const std::wstring& address,
                    const std::wstring& revision, const std::wstring& description) {
    UniqueStatement statement = NewStatement(connection);
    if (!statement) {
        return;
    }
    static const wchar_t kInsert[] = L"insert into TolvaneLog (LDate, PCName, IPAddr, Revision, OS) values (?,?,?,?,?)";
    if (!SQL_SUCCEEDED(
            SQLPrepareW(statement.get(), const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(kInsert)), SQL_NTS))) {
        return;
    }
    // The fraction is in nanoseconds; three digits carry the milliseconds.
    SQL_TIMESTAMP_STRUCT timestamp{};
    timestamp.year = static_cast<SQLSMALLINT>(now.wYear);
    timestamp.month = now.wMonth;
    timestamp.day = now.wDay;
    timestamp.hour = now.wHour;
    timestamp.minute = now.wMinute;
    timestamp.second = now.wSecond;
    timestamp.fraction = static_cast<SQLUINTEGER>(now.wMilliseconds) * 1000000;
    SQLLEN timestampLength = sizeof timestamp;
    SQLLEN lengths[4] = {};
    if (!SQL_SUCCEEDED(SQLBindParameter(statement.get(), 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP,
                                        23, 3, &timestamp, sizeof timestamp, &timestampLength)) ||
        !BindText(statement.get(), 2, pcName, lengths[0]) || !BindText(statement.get(), 3, address, lengths[1]) ||
        !BindText(statement.get(), 4, revision, lengths[2]) || !BindText(statement.get(), 5, description, lengths[3])) {
        return;
    }
    if (SQL_SUCCEEDED(SQLExecute(statement.get()))) {
        DrainResults(statement.get());
    }
}

// Max(ID) of the releases table, NULL read as 0; empty when the query fails.
std::optional<int> LatestRelease(SQLHDBC connection) {
    UniqueStatement statement = NewStatement(connection);
    if (!statement) {
        return std::nullopt;
    }
    static const wchar_t kQuery[] = L"Select Max(ID) From Releases";
    if (!SQL_SUCCEEDED(SQLExecDirectW(statement.get(), const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(kQuery)),
                                      SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(statement.get()))) {
        return std::nullopt;
    }
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    if (!SQL_SUCCEEDED(SQLGetData(statement.get(), 1, SQL_C_SLONG, &value, sizeof value, &indicator))) {
        return std::nullopt;
    }
    DrainResults(statement.get());
    return indicator == SQL_NULL_DATA ? 0 : static_cast<int>(value);
}

// The resolver's list for a name; Windows Sockets must be started.
std::wstring LastListedAddress(const char* hostName) {
    const hostent* host = gethostbyname(hostName);
    if (host == nullptr || host->h_addrtype != AF_INET) {
        return {};
    }
    std::wstring result;
    for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
        in_addr address;
        memcpy(&address, *entry, sizeof address);
        const char* dotted = inet_ntoa(address);
        result = dotted != nullptr ? std::wstring(dotted, dotted + strlen(dotted)) : std::wstring();
    }
    return result;
}

// Windows Sockets 1.1 for the lifetime of the object.
class SocketsSession {
  public:
    SocketsSession() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(1, 1), &data) == 0;
    }
    ~SocketsSession() {
        if (started_) {
            WSACleanup();
        }
    }
    SocketsSession(const SocketsSession&) = delete;
    SocketsSession& operator=(const SocketsSession&) = delete;
    bool Started() const { return started_; }

  private:
    bool started_ = false;
};

}  // namespace

std::optional<StatisticsSettings> ReadStatisticsSettings() {
    Registry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // A standard user can read the key but not write it.
    registry.SetAccess(KEY_READ);
    if (!registry.OpenKey(kStatisticsSettingsKey, false)) {
        return std::nullopt;
    }
    StatisticsSettings settings;
    settings.server = ReadText(registry.CurrentKey(), L"Server");
    settings.password = ReadText(registry.CurrentKey(), L"Password");
    settings.database = ReadText(registry.CurrentKey(), L"Database");
    settings.userName = ReadText(registry.CurrentKey(), L"UserName");
    if (settings.server.empty() || settings.password.empty()) {
        return std::nullopt;
    }
    if (settings.database.empty()) {
        settings.database = L"fixstats";
    }
    if (settings.userName.empty()) {
        settings.userName = L"sadmin";
    }
    return settings;
}

std::wstring StatisticsConnectionString(const StatisticsSettings& settings) {
    // The workstation name is the same on every computer; the data travels unencrypted.
    return L"DRIVER={SQL Server};SERVER=" + ConnectionValue(settings.server) + L";DATABASE=" +
           ConnectionValue(settings.database) + L";UID=" + ConnectionValue(settings.userName) + L";PWD=" +
           ConnectionValue(settings.password) + L";WSID=MANAGER;AutoTranslate=yes;Encrypt=no";
}

void CloseStatisticalDatabase() {
    TheConnection().Close();
}

void UpdateStatisticalDatabase(const std::wstring& windowsDescription) {
    try {
        SQLHDBC connection = TheConnection().Open();
        if (connection == SQL_NULL_HDBC) {
            return;
        }
        SYSTEMTIME now;
        GetLocalTime(&now);
        InsertUsageRow(connection, now, GetPCName(), GetLocalIPAddress(), RevisionTag, windowsDescription);
    } catch (...) {
        // Best effort: the report never stops the program.
    }
}

bool CheckReleases() {
    try {
        SQLHDBC connection = TheConnection().Open();
        if (connection == SQL_NULL_HDBC) {
            return false;
        }
        std::optional<int> latest = LatestRelease(connection);
        return latest && *latest > ReleaseNumber;
    } catch (...) {
        return false;
    }
}

std::wstring GetPCName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) {
        return {};
    }
    return std::wstring(name);
}

std::wstring GetLocalIPAddress() {
    SocketsSession sockets;
    if (!sockets.Started()) {
        return {};
    }
    char hostName[64] = {};
    if (gethostname(hostName, sizeof hostName) != 0) {
        return {};
    }
    hostName[sizeof hostName - 1] = '\0';
    return LastListedAddress(hostName);
}

std::wstring LastIPv4AddressOf(const std::string& hostName) {
    SocketsSession sockets;
    if (!sockets.Started()) {
        return {};
    }
    return LastListedAddress(hostName.c_str());
}
