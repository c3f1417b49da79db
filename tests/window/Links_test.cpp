// A click on the product link asks the shell to open the product page in the browser.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/driver/AppDriver.h"

namespace {

std::string RecordedUrl() {
    std::ifstream file("R:\\url.txt");
    std::string line;
    std::getline(file, line);
    return line;
}

TEST(Links, ClickOnTheLinkOpensTheProductPage) {
    driver::AppDriver app;
    app.Start();
    ASSERT_TRUE(app.WaitUntilReady());
    ASSERT_TRUE(RecordedUrl().empty());
    app.Click(L"suiURLLabel4");
    ASSERT_TRUE(driver::WaitFor([] { return !RecordedUrl().empty(); }, 20000)) << "the browser was not started";
    EXPECT_EQ(RecordedUrl(), "http://www.velmorasoft.com/Default.aspx?id=59");
}

}  // namespace
