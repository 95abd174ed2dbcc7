#include "panel/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel/panel_testing.h"

namespace panel::web {
namespace {

using testing::LogRecorder;
using testing::readFile;
using testing::runLoopUntil;
using testing::TempDir;
using testing::writeFile;

// A desktop of the test's own: a handler for http and https (a desktop entry in XDG_DATA_HOME,
// chosen as the default in XDG_CONFIG_HOME's mimeapps.list) that appends each address it is
// started with to a file. The system's own data and configuration directories are out of
// sight, so no other handler can answer. Set up once per process, before GIO first looks.
class Desktop {
 public:
  static Desktop& get() {
    static Desktop* d = new Desktop();
    return *d;
  }
  const std::string& record() const { return record_; }
  std::vector<std::string> recorded() const {
    return platform::testing::splitLines(readFile(record_));
  }

 private:
  Desktop() {
    const std::string data = dir_.file("data");
    const std::string config = dir_.file("config");
    const std::string none = dir_.file("none");
    for (const std::string& d : {data, data + "/applications", config, none}) {
      std::filesystem::create_directories(d);
    }
    record_ = dir_.file("record");
    writeFile(dir_.file("recorder"), "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + record_ + "'\n",
              0755);
    writeFile(data + "/applications/panel-test-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + dir_.file("recorder") +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    writeFile(config + "/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=panel-test-recorder.desktop\n"
              "x-scheme-handler/https=panel-test-recorder.desktop\n");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_DIRS", none.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", none.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

  TempDir dir_;
  std::string record_;
};

// Opens `url` and waits for the launch's result.
Outcome<std::string> openAndWait(const std::string& url) {
  bool done = false;
  Outcome<std::string> result = Outcome<std::string>::failure("no result");
  Outcome<CallHandle> h = openUrl(url, [&](const Outcome<std::string>& r) {
    done = true;
    result = r;
  });
  if (!h) return Outcome<std::string>::failure("refused: " + h.error());
  EXPECT_TRUE(runLoopUntil([&] { return done; }));
  return result;
}

// http and https addresses reach the desktop's handler as they were given, one argument each;
// the open and its result are logged once each, and a password in an address is not.
TEST(Web, HttpAndHttpsAddressesReachTheDefaultHandler) {
  Desktop& desktop = Desktop::get();
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  const std::vector<std::string> urls = {
      "https://example.test/a?b=c&d=%20e#frag",
      "http://[::1]:8080/p;q",
      "HTTPS://Example.TEST/Case",
      "https://ann:secret@example.test/private",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const Outcome<std::string> r = openAndWait(url);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value(), url);
  }
  // Each handler runs on its own after its launch, so their lines come in any order.
  ASSERT_TRUE(runLoopUntil([&] { return desktop.recorded().size() >= urls.size(); }));
  std::vector<std::string> recorded = desktop.recorded();
  std::vector<std::string> want = urls;
  std::sort(recorded.begin(), recorded.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(recorded, want);

  EXPECT_EQ(log.count("opening a web address"), urls.size());
  EXPECT_EQ(log.count("opened a web address"), urls.size());
  for (const testing::LoggedEntry& e : log.entries()) {
    for (const auto& [name, value] : e.fields) {
      EXPECT_EQ(value.find("secret"), std::string::npos) << e.message << " " << name;
    }
  }
}

// Other schemes, and what is not an address, are refused in words before anything starts: after
// all of them, the handler has been started for the one good address only.
TEST(Web, OtherSchemesAndBrokenAddressesNeverReachTheHandler) {
  Desktop& desktop = Desktop::get();
  std::remove(desktop.record().c_str());
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  struct Case {
    std::string url;
    const char* error;  // a part of the error
  };
  const Case cases[] = {
      {"file:///etc/passwd", "not file:"},
      {"javascript:alert(1)", "not javascript:"},
      {"ftp://example.test/", "not ftp:"},
      {"mailto:ann@example.test", "not mailto:"},
      {"data:text/html,<b>x</b>", "not data:"},
      {"", "No address given"},
      {"example.test", "not a web address"},
      {"http://[::1", "not a web address"},
      {"http://exa%zzmple.test/", "not a web address"},
      {"https:///etc/passwd", "names no host"},
      {"http:relative", "names no host"},
      {"http://exa mple.test/", "no spaces or control characters"},
      {"https://example.test/\nx", "no spaces or control characters"},
      {std::string("https://example.test/\0x", 22), "no spaces or control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_FALSE(checkUrl(c.url));
    const Outcome<CallHandle> h = openUrl(c.url, [](const Outcome<std::string>&) {
      ADD_FAILURE() << "a refused address reached the launch";
    });
    ASSERT_FALSE(h);
    EXPECT_NE(h.error().find(c.error), std::string::npos) << h.error();
  }
  EXPECT_EQ(log.count("refused a web address"), std::size(cases));
  EXPECT_EQ(log.count("opening a web address"), 0u);

  ASSERT_TRUE(openAndWait("https://example.test/after"));
  ASSERT_TRUE(runLoopUntil([&] { return !desktop.recorded().empty(); }));
  testing::runLoopFor(200);  // time for a stray handler to show
  EXPECT_EQ(desktop.recorded(), std::vector<std::string>{"https://example.test/after"});
}

// A handle dropped before the launch ends: its callback never runs, and the launch's end is
// still logged once.
TEST(Web, ADroppedHandleDropsTheCallback) {
  Desktop::get();
  LogRecorder& log = LogRecorder::installed();
  log.clear();
  bool ran = false;
  {
    Outcome<CallHandle> h =
        openUrl("https://example.test/dropped", [&](const Outcome<std::string>&) { ran = true; });
    ASSERT_TRUE(h) << h.error();
  }
  ASSERT_TRUE(runLoopUntil([&] {
    return log.count("opened a web address") + log.count("opening a web address was cancelled") +
               log.count("cannot open a web address") ==
           1;
  }));
  testing::runLoopFor(100);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace panel::web
