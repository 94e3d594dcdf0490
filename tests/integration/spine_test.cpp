// The real binary: start-up, first-run setup, sign-in, sessions across
// restarts, refusals at start-up, and shutdown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "integration/owner_client.h"

namespace zz::testing {
namespace {

namespace fsys = std::filesystem;

// Returns only the permission bits of the path's mode, dropping the file-type bits and the setuid,
// setgid and sticky bits, so an owner-only file reads as 0600 and a private directory as 0700.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// Each test runs the real server on a fresh temporary tree. Only the music folder is created here,
// so the data folder, its 0700 mode and every file in it come from the server itself.
class Spine : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tmp.path + "/data";
    music = tmp.path + "/music";
    fsys::create_directories(music);
  }
  // Starts the server and waits until it is ready. A failed wait is an EXPECT, not an ASSERT, so
  // the process is still returned and its log is printed with the failure.
  std::unique_ptr<ServerProcess> start(std::map<std::string, std::string> env = {}) {
    auto s = std::make_unique<ServerProcess>(data, music, std::move(env));
    EXPECT_TRUE(s->waitReady()) << s->log();
    return s;
  }
  // Sets the account up and returns the session of the setup answer.
  std::string setUp(ServerProcess& s, const std::string& password = "correct horse battery") {
    // The code is the file the server writes on first run. The username is sent padded with
    // spaces, and the later sign-ins with the bare name show that the server stores it trimmed.
    auto code = readFile(data + "/setup-code");
    auto r = s.request(
        "POST", "/api/v1/setup", kMutation,
        R"({"code":")" + code + R"(","username":" alice ","password":")" + password + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    return sessionOf(r);
  }
  TempDir tmp;
  std::string data, music;
};

TEST_F(Spine, FirstRunSetupSignInAndGuardedEndpoints) {
  auto s = start();
  EXPECT_NE(s->log().find("INFO zerezOdize Server is listening address=127.0.0.1:"),
            std::string::npos);
  EXPECT_NE(s->log().find("version=0.3.4-alpha16 developer=Vireviz"), std::string::npos);

  // The key file holds 32 raw bytes, while the setup code is 48 lowercase hex characters, that is
  // 24 bytes written as text. Both files, and the data folder, must be open to the owner alone.
  auto key = readFile(data + "/auth.key");
  auto code = readFile(data + "/setup-code");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9a-f]{48}")));
  EXPECT_EQ(modeOf(data + "/auth.key"), 0600u);
  EXPECT_EQ(modeOf(data + "/setup-code"), 0600u);
  EXPECT_EQ(modeOf(data), 0700u);

  // Health and setup status answer without a session, and the health answer carries no-store so it
  // is never cached.
  auto health = s->request("GET", "/healthz");
  EXPECT_EQ(health.body, "{\"status\":\"ok\",\"version\":\"0.3.4-alpha16\"}\n");
  EXPECT_EQ(health.header("Cache-Control"), "no-store");
  EXPECT_EQ(s->request("GET", "/api/v1/setup").body, "{\"required\":true}\n");

  auto info = s->request("GET", "/api/v1/system/info");
  EXPECT_EQ(info.status, 401);
  EXPECT_EQ(info.body, "{\"error\":\"Требуется вход\"}\n");

  // Before setup there is no account, so any sign-in is refused with 401.
  auto wrong = s->request("POST", "/api/v1/login", kMutation,
                          R"({"username":"alice","password":"whatever whatever"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("Проверьте данные входа"), std::string::npos);

  // The correct code without the marker header is refused with 403, so the marker is checked
  // before the body is looked at.
  auto noMarker = s->request(
      "POST", "/api/v1/setup", {},
      R"({"code":")" + code + R"(","username":"alice","password":"correct horse battery"})");
  EXPECT_EQ(noMarker.status, 403);

  // The password has 11 characters, one below the 12-character minimum, and setup answers it with
  // 401 rather than 400.
  auto shortPassword =
      s->request("POST", "/api/v1/setup", kMutation,
                 R"({"code":")" + code + R"(","username":"alice","password":"elevenchars"})");
  EXPECT_EQ(shortPassword.status, 401);

  // The field name is sent in capitals and is still accepted, so the setup fields match without
  // regard to case.
  auto setup = s->request(
      "POST", "/api/v1/setup", kMutation,
      R"({"CODE":")" + code + R"(","username":" alice ","password":"correct horse battery"})");
  ASSERT_EQ(setup.status, 200) << setup.body;
  EXPECT_EQ(setup.body, "{\"ok\":true}\n");
  // The session cookie holds 48 hex characters and lasts 86400 seconds, one day, when the sign-in
  // is not remembered.
  EXPECT_TRUE(std::regex_match(
      setup.header("Set-Cookie"),
      std::regex("zm_session=[0-9a-f]{48}; Path=/; Max-Age=86400; HttpOnly; SameSite=Strict")));
  // A finished setup deletes the code file and writes the account store as owner-only. After that,
  // the status endpoint reports that setup is no longer needed.
  EXPECT_FALSE(fsys::exists(data + "/setup-code"));
  EXPECT_EQ(modeOf(data + "/account.enc"), 0600u);
  EXPECT_EQ(s->request("GET", "/api/v1/setup").body, "{\"required\":false}\n");

  // Once an account exists, the old code opens nothing, whatever name is sent.
  auto again = s->request(
      "POST", "/api/v1/setup", kMutation,
      R"({"code":")" + code + R"(","username":"bob","password":"correct horse battery"})");
  EXPECT_EQ(again.status, 401);

  auto session = sessionOf(setup);
  // An empty header list given to withCookie leaves out the marker header, which a GET doesn't
  // need. The scan calls below show that the one-argument form adds it.
  info = s->request("GET", "/api/v1/system/info", withCookie(session, {}));
  ASSERT_EQ(info.status, 200);
  // rfind with position 0 can only match at the start, so this is a starts-with check. The album
  // count is 0 because the music folder is empty.
  EXPECT_EQ(
      info.body.rfind(
          R"({"albums":0,"capabilities":["physicalFolders","originalStream","httpRange","subsonicSubset"],)",
          0),
      0u)
      << info.body;
  EXPECT_NE(info.body.find(R"("name":"zerezOdize Server")"), std::string::npos);
  EXPECT_NE(info.body.find(R"("version":"0.3.4-alpha16"})"), std::string::npos);

  // A mutation needs the marker header, and the session comes first.
  EXPECT_EQ(s->request("POST", "/api/v1/scan", withCookie(session, {})).status, 403);
  EXPECT_EQ(s->request("POST", "/api/v1/scan", kMutation).status, 401);
  auto foreign = withCookie(session);
  // A session and the marker are not enough when the Origin header names another site: that
  // request is still refused with 403.
  foreign.emplace_back("Origin", "http://evil.example");
  EXPECT_EQ(s->request("POST", "/api/v1/scan", foreign).status, 403);
  auto scan = s->request("POST", "/api/v1/scan", withCookie(session));
  EXPECT_EQ(scan.status, 202);
  // The scan may already be running from start-up, so the 202 answer may report either a new start
  // or none.
  EXPECT_TRUE(scan.body == "{\"started\":true}\n" || scan.body == "{\"started\":false}\n")
      << scan.body;

  // Names are exact: the trimmed name signs in, other spellings don't.
  EXPECT_EQ(s->request("POST", "/api/v1/login", kMutation,
                       R"({"username":"alice","password":"correct horse battery"})")
                .status,
            200);
  // A capital letter makes it a different name.
  EXPECT_EQ(s->request("POST", "/api/v1/login", kMutation,
                       R"({"username":"Alice","password":"correct horse battery"})")
                .status,
            401);
  // A string where remember should be a boolean, with no password at all, is a malformed request
  // (400), not a failed sign-in.
  EXPECT_EQ(
      s->request("POST", "/api/v1/login", kMutation, R"({"username":"alice","remember":"yes"})")
          .status,
      400);
  EXPECT_EQ(s->request("POST", "/api/v1/login", kMutation, "not json").status, 400);
  // Both this body and the next exceed 5000 bytes, yet only this one, with a long value in an
  // extra field, is refused. The trailing spaces below still sign in, so the refusal here is not
  // about the raw body length alone.
  EXPECT_EQ(s->request("POST", "/api/v1/login", kMutation,
                       R"({"username":"alice","password":"correct horse battery","x":")" +
                           std::string(5000, 'x') + "\"}")
                .status,
            400);
  EXPECT_EQ(s->request("POST", "/api/v1/login", kMutation,
                       R"({"username":"alice","password":"correct horse battery"})" +
                           std::string(5000, ' '))
                .status,
            200);

  // Logging out answers with an emptied cookie and Max-Age=0 so the browser drops it, and the old
  // session stops opening guarded endpoints.
  auto logout = s->request("POST", "/api/v1/logout", withCookie(session));
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.header("Set-Cookie"),
            "zm_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  EXPECT_EQ(s->request("GET", "/api/v1/system/info", withCookie(session, {})).status, 401);
}

TEST_F(Spine, RememberedSessionsSurviveARestartAndPlainOnesDoNot) {
  // plain comes from setup, remembered from a sign-in with remember true, and browser from one
  // with remember false. Only the second is expected to outlive a restart.
  std::string plain, remembered, browser;
  {
    auto s = start();
    plain = setUp(*s);
    auto r =
        s->request("POST", "/api/v1/login", kMutation,
                   R"({"username":"alice","password":"correct horse battery","remember":true})");
    ASSERT_EQ(r.status, 200);
    // A remembered sign-in sets Max-Age 2592000, thirty days, instead of one day.
    EXPECT_NE(r.header("Set-Cookie").find("; Max-Age=2592000; "), std::string::npos);
    remembered = sessionOf(r);
    auto b =
        s->request("POST", "/api/v1/login", kMutation,
                   R"({"username":"alice","password":"correct horse battery","remember":false})");
    // remember false gives a cookie with no Max-Age at all, which a browser keeps only until it
    // closes.
    EXPECT_EQ(b.header("Set-Cookie").find("Max-Age"), std::string::npos);
    browser = sessionOf(b);
    // SIGTERM ends the first server with status 0 before the second one starts on the same data
    // folder.
    EXPECT_EQ(s->stop(SIGTERM), 0);
  }
  // The restarted server finds the account, so setup stays done, but only the remembered session
  // is still known.
  auto s = start();
  EXPECT_EQ(s->request("GET", "/api/v1/setup").body, "{\"required\":false}\n");
  EXPECT_EQ(s->request("GET", "/api/v1/system/info", withCookie(remembered, {})).status, 200);
  EXPECT_EQ(s->request("GET", "/api/v1/system/info", withCookie(plain, {})).status, 401);
  EXPECT_EQ(s->request("GET", "/api/v1/system/info", withCookie(browser, {})).status, 401);

  // A password change ends every session, remembered ones included.
  auto changed =
      s->request("POST", "/api/v1/password", withCookie(remembered),
                 R"({"oldPassword":"correct horse battery","newPassword":"new password 123"})");
  // The change answers with a fresh one-day session for the caller. That session keeps working
  // while the remembered one used for the request is gone.
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_NE(changed.header("Set-Cookie").find("; Max-Age=86400; "), std::string::npos);
  EXPECT_EQ(s->request("GET", "/api/v1/system/info", withCookie(remembered, {})).status, 401);
  EXPECT_EQ(s->request("GET", "/api/v1/system/info", withCookie(sessionOf(changed), {})).status,
            200);
  // A wrong old password gets a 400 with the same message as a too-short new one, not a 401.
  auto bad = s->request("POST", "/api/v1/password", withCookie(sessionOf(changed)),
                        R"({"oldPassword":"wrong","newPassword":"new password 456"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"Проверьте текущий пароль и длину нового: от 12 символов\"}\n");
}

// Fifteen wrong passwords from one address are each answered with 401. The sixteenth attempt is
// refused with 429 even with the right password, and a password change from the same address is
// refused too, with a different body.
TEST_F(Spine, SignInThrottlingPerAddress) {
  auto s = start();
  auto session = setUp(*s);
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(s->request("POST", "/api/v1/login", kMutation,
                         R"({"username":"alice","password":"wrong password!"})")
                  .status,
              401);
  auto refused = s->request("POST", "/api/v1/login", kMutation,
                            R"({"username":"alice","password":"correct horse battery"})");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Повторите вход через минуту\n");
  auto pw =
      s->request("POST", "/api/v1/password", withCookie(session),
                 R"({"oldPassword":"correct horse battery","newPassword":"new password 123"})");
  EXPECT_EQ(pw.status, 429);
  EXPECT_EQ(pw.body, "Too many attempts\n");
}

TEST_F(Spine, RoutingAndStaticFiles) {
  auto s = start();
  auto index = s->request("GET", "/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(index.header("Cache-Control"), "no-store");
  EXPECT_EQ(index.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(index.header("Referrer-Policy"), "no-referrer");
  EXPECT_FALSE(index.header("Content-Security-Policy").empty());
  // /index.html is not an alias of the root page: only / serves it.
  EXPECT_EQ(s->request("GET", "/index.html").status, 404);
  EXPECT_EQ(s->request("GET", "/index.html").body, "404 page not found\n");
  EXPECT_EQ(s->request("GET", "/app.js").header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(s->request("GET", "/core.js").status, 200);
  // A HEAD answer carries headers but an empty body.
  EXPECT_EQ(s->request("HEAD", "/style.css").body, "");

  // A folder path without its slash redirects to the slashed form, and a doubled leading slash is
  // redirected rather than served.
  auto icons = s->request("GET", "/icons");
  EXPECT_EQ(icons.status, 301);
  EXPECT_EQ(icons.header("Location"), "/icons/");
  EXPECT_EQ(s->request("GET", "//healthz").status, 301);

  // A Range of bytes 0-3 returns exactly four bytes with status 206.
  auto font = s->request("GET", "/fonts/manrope_400.ttf", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(font.status, 206);
  EXPECT_EQ(font.body.size(), 4u);
  auto licence = s->request("GET", "/fonts/OFL.txt");
  EXPECT_EQ(licence.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(licence.body.find("Copyright"), 0u);
  EXPECT_NE(licence.body.find("SIL OPEN FONT LICENSE Version 1.1"), std::string::npos);
  // Asking for the fonts folder itself returns a listing that names the files in it.
  EXPECT_NE(s->request("GET", "/fonts/").body.find("manrope_700.ttf"), std::string::npos);
  EXPECT_EQ(s->request("GET", "/fonts/none.ttf").status, 404);

  // A route that exists, but not for this method, answers 405 and lists the allowed methods, POST
  // among them.
  auto del = s->request("DELETE", "/api/v1/login");
  EXPECT_EQ(del.status, 405);
  EXPECT_EQ(del.body, "Method Not Allowed\n");
  EXPECT_NE(del.header("Allow").find("POST"), std::string::npos);

  // The two targets differ by one byte: 8201 characters with /healthz? and 8202 with /nowhere?.
  // The limit therefore sits between them, and the unknown path gets 414 rather than 404, so
  // length is checked before routing.
  std::string query(8192, 'a');
  EXPECT_EQ(s->request("GET", "/healthz?" + query).status, 200);
  auto tooLong = s->request("GET", "/nowhere?" + query + "a");
  EXPECT_EQ(tooLong.status, 414);
  EXPECT_EQ(tooLong.body, "Request too large\n");

  // A preflight on the /rest media path is answered with 204 and an open origin, while the same
  // method on the API stream route gets 405.
  auto options = s->request("OPTIONS", "/rest/stream.view");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(s->request("OPTIONS", "/api/v1/stream").status, 405);
}

TEST_F(Spine, MissingMediaToolsStopTheStart) {
  TempDir bin;
  // PATH points at an empty folder, so no media tool can be found. The server logs the first
  // missing one, ffprobe, and exits with 1.
  auto noTools = std::make_unique<ServerProcess>(
      data, music, std::map<std::string, std::string>{{"PATH", bin.path}});
  EXPECT_EQ(noTools->wait(std::chrono::seconds(10)), 1);
  EXPECT_NE(noTools->log().find("ERROR required media tool is missing tool=ffprobe"),
            std::string::npos);
  EXPECT_FALSE(fsys::exists(data + "/auth.key"));  // stopped before the account store

  // With ffprobe linked in from /usr/bin, the next missing tool reported is ffmpeg, so the tools
  // are checked in that order.
  fsys::create_symlink("/usr/bin/ffprobe", bin.path + "/ffprobe");
  auto noFfmpeg = std::make_unique<ServerProcess>(
      data, music, std::map<std::string, std::string>{{"PATH", bin.path}});
  EXPECT_EQ(noFfmpeg->wait(std::chrono::seconds(10)), 1);
  EXPECT_NE(noFfmpeg->log().find("tool=ffmpeg"), std::string::npos);
}

TEST_F(Spine, PortInUseEndsWithStatusOne) {
  auto first = start();
  // The second server uses its own data folder so that only the port clashes, and
  // ZEREZODIZE_LISTEN puts it on the first server's port.
  ServerProcess second(data + "2", music,
                       {{"ZEREZODIZE_LISTEN", "127.0.0.1:" + std::to_string(first->port())}});
  EXPECT_EQ(second.wait(std::chrono::seconds(10)), 1);
  auto log = second.log();
  // The listening line is logged before the bind fails, so the test only requires it to come
  // before the stop error.
  auto listening = log.find("zerezOdize Server is listening");
  auto stopped = log.find("ERROR server stopped error=");
  EXPECT_NE(listening, std::string::npos);
  EXPECT_NE(stopped, std::string::npos);
  EXPECT_LT(listening, stopped);
}

// After one clean setup, each damaged copy of a state file must make start-up fail with status 1.
// It must also leave the file byte for byte as written and not fall back to first-run setup.
TEST_F(Spine, DamagedStateFilesStopTheStartAndStayAsTheyWere) {
  {
    auto s = start();
    setUp(*s);
    EXPECT_EQ(s->stop(SIGTERM), 0);
  }
  auto account = readFile(data + "/account.enc");
  auto key = readFile(data + "/auth.key");
  // The damages are an account store cut to 11 bytes, one byte short, or with one bit flipped at
  // offset 20, and a key one byte short of or one byte over its 32.
  struct Damage {
    std::string file, content;
  } damages[] = {
      {"account.enc", account.substr(0, 11)},
      {"account.enc", account.substr(0, account.size() - 1)},
      {"account.enc",
       [&] {
         auto a = account;
         a[20] ^= 1;
         return a;
       }()},
      {"auth.key", key.substr(0, 31)},
      {"auth.key", key + "x"},
  };
  for (const auto& d : damages) {
    writeFile(data + "/" + d.file, d.content);
    ServerProcess s(data, music);
    EXPECT_EQ(s.wait(std::chrono::seconds(10)), 1) << d.file;
    EXPECT_NE(s.log().find("ERROR cannot open authentication store\n"), std::string::npos)
        << s.log();
    EXPECT_EQ(readFile(data + "/" + d.file), d.content);
    // No setup code appears, so an unreadable store is not treated as a fresh install.
    EXPECT_FALSE(fsys::exists(data + "/setup-code"));
    // Both files are restored after each case, so every damage is tried on its own, next to a good
    // copy of the other file.
    writeFile(data + "/account.enc", account);
    writeFile(data + "/auth.key", key);
  }
  // A start on the restored files works and still sees the account, so the failed starts changed
  // nothing.
  auto s = start();
  EXPECT_EQ(s->request("GET", "/api/v1/setup").body, "{\"required\":false}\n");
}

TEST_F(Spine, SignalDuringARequestDrainsAndExitsZero) {
  auto s = start();
  // A request whose body is still on its way when the signal comes.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A raw socket to the server's loopback port lets the head go out without the body, which a
  // complete request could not do.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(s->port()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::string body = R"({"username":"x","password":"y"})";
  // The head declares the body length but the body is held back. The marker header is included so
  // the login is not refused for lack of it.
  std::string head =
      "POST /api/v1/login HTTP/1.1\r\nHost: x\r\nX-ZerezOdize-Request: 1\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The first SIGTERM arrives while the server is still waiting for the body of an open request.
  kill(s->pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(s->pid(), SIGTERM);  // a second signal changes nothing
  // The server is still reading that request, so the body goes through and gets a real answer:
  // 401, since no account was ever set up.
  EXPECT_EQ(send(fd, body.data(), body.size(), 0), static_cast<ssize_t>(body.size()));
  char buf[512];
  auto n = recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 12);
  EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 401");
  close(fd);
  // Once the drained request is answered, the server exits with 0.
  EXPECT_EQ(s->wait(std::chrono::seconds(15)), 0) << s->log();
}

}  // namespace
}  // namespace zz::testing
