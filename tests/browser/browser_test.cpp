// The web view in a real browser: the server (batch mode, a DED TNC on the
// emulator) with a few hundred entries, and headless chromium loading the
// dashboard, the entries, a search and a summary; what the page shows is
// the DOM after the browser ran it.  A station that enters a line over the
// emulator is on the dashboard at its next load.  Every chromium run is
// bounded and ended by its pid.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/e2e_harness.h"

namespace vorn::e2e {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr int kEntries = 300;
// A headless browser with a fresh profile needs a while on a busy machine.
constexpr int kBrowserMs = 60'000;

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "chromium is not installed";
    sim = std::make_unique<TncSim>();
    server = std::make_unique<Server>(dir, sim->device, "WEB 0\n");
    ASSERT_TRUE(server->process.WaitFor("TNC synchronized;   Host mode established.", kLong));
    const std::string line = server->process.WaitLine("Web view at ", kLong);
    ASSERT_FALSE(line.empty()) << server->process.output();
    url = line.substr(std::string("Web view at ").size());
    // A few hundred entries typed at the console.
    std::string lines;
    for (int i = 1; i <= kEntries; ++i)
      lines += "P" + std::to_string(i) + ",FAMILY" + std::to_string(i % 7) + ",SHELTER " +
               std::to_string(i % 4) + ",OK,ARRIVED BY BUS\n";
    server->process.Write(lines);
    ASSERT_TRUE(server->process.WaitFor("data input accepted, #" + std::to_string(kEntries) + ".", kLong));
  }

  // The DOM of `path` after the browser loaded it.
  std::string Dom(const std::string& path) {
    const std::string profile = dir.path() + "/profile";
    Child browser(
        {kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--dump-dom", url + path.substr(1)},
        dir.path());
    EXPECT_EQ(browser.Wait(kBrowserMs), 0) << browser.output().substr(0, 2000);
    return browser.output();
  }

  TempDir dir;
  std::unique_ptr<TncSim> sim;
  std::unique_ptr<Server> server;
  std::string url;
};

TEST_F(BrowserTest, PagesShowTheDatabaseAndAStationsEntryReachesTheDashboard) {
  const std::string dash = Dom("/");
  EXPECT_NE(dash.find("id=\"health\" class=\"health health-normal\">NORMAL<"), std::string::npos) << dash;
  EXPECT_NE(dash.find("id=\"record-count\">" + std::to_string(kEntries) + "<"), std::string::npos);
  EXPECT_NE(dash.find("id=\"intf-A\""), std::string::npos);
  EXPECT_NE(dash.find("id=\"r" + std::to_string(kEntries) + "\""), std::string::npos);
  EXPECT_NE(dash.find("http-equiv=\"refresh\" content=\"5\""), std::string::npos);

  const std::string entries = Dom("/entries");
  EXPECT_NE(entries.find("id=\"r300\""), std::string::npos);
  EXPECT_NE(entries.find("id=\"r201\""), std::string::npos);
  EXPECT_EQ(entries.find("id=\"r200\""), std::string::npos);

  const std::string search = Dom("/search?f=2&v=FAMILY3");
  // i % 7 == 3 for i in 1..300: 43 entries.
  EXPECT_NE(search.find("id=\"hits\">43<"), std::string::npos) << search.substr(0, 3000);

  const std::string summary = Dom("/summary?f=3&sort=count");
  EXPECT_NE(summary.find("<svg"), std::string::npos);
  EXPECT_NE(summary.find("id=\"distinct\">4<"), std::string::npos);
  EXPECT_NE(summary.find("class=\"bar\""), std::string::npos);

  // A station connects through the emulator and enters a line; the channel
  // and the entry are on the dashboard the next time it loads.
  Station station(sim->station_port, "Q1WEB");
  ASSERT_TRUE(station.WaitPrompt(kLong)) << station.received();
  const std::string ack = Ask(station, "RADIO,LINE,FROM,Q1WEB,HELLO ROOM", server->process);
  ASSERT_NE(ack.find("data input accepted, #301."), std::string::npos) << ack;
  const std::string after = Dom("/");
  EXPECT_NE(after.find("id=\"record-count\">301<"), std::string::npos);
  EXPECT_NE(after.find("id=\"r301\""), std::string::npos);
  EXPECT_NE(after.find("HELLO ROOM"), std::string::npos);
  EXPECT_NE(after.find("<td class=\"call\">Q1WEB</td>"), std::string::npos) << after.substr(0, 4000);
}

}  // namespace
}  // namespace vorn::e2e
