// Address lookups against known resolver answers: stats/tests/with-hosts.sh runs this exe with
// stats/tests/hosts as /etc/hosts, which Wine's gethostbyname reads through the host's resolver,
// and a host named tolvane-pc with two interfaces of known addresses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/Text.h"
#include "stats/Statistics.h"

namespace {

TEST(ResolverTest, KeepsTheLastAddressTheResolverLists) {
    if (std::getenv("TOLVANE_HOSTS_FIXTURE") == nullptr) {
        GTEST_SKIP() << "no private mount namespace for the hosts file on this machine";
    }
    struct Case {
        const char* hostName;
        const wchar_t* address;
    };
    const Case cases[] = {
        {"multi.tolvane.test", L"10.20.30.3"},
        {"single.tolvane.test", L"10.20.30.9"},
        {"localhost", L"127.0.0.1"},
        {"unknown.tolvane.test", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastIPv4AddressOf(c.hostName), c.address) << c.hostName;
    }
}

TEST(AddressTest, LocalAddressIsTheLastOfTheOwnHostName) {
    if (std::getenv("TOLVANE_HOSTS_FIXTURE") == nullptr) {
        GTEST_SKIP() << "no private namespaces for the resolver files and interfaces on this machine";
    }
    // The own name resolves to the interfaces' addresses, best route first: 10.20.31.41, 10.20.30.42.
    EXPECT_EQ(GetLocalIPAddress(), L"10.20.30.42");
}

}  // namespace
