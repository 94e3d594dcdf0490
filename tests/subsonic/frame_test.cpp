// The request frame: form, endpoint name, throttling, credentials, required
// parameters and dispatch, through the router of a real Handler.
#include "frame_fixture.h"
#include "subsonic/params.h"

namespace zz::subsonic::testing {
namespace {

// Checks the request frame in front of every endpoint, through a real Handler's router: credential
// parsing and token checks, endpoint name matching, required parameters, the format choice,
// lockout after refused tokens, form bodies, and refusal of malformed input. Every case either
// compares the whole JSON body with failed or ok, or searches the XML body for a fragment. The
// lockout case depends on all requests sharing one peer address. kExtensionsJson is the full
// answer of the one endpoint that needs no credentials.
constexpr std::string_view kExtensionsJson =
    R"({"subsonic-response":{"openSubsonic":true,"openSubsonicExtensions":[],)"
    R"("serverVersion":"0.3.4","status":"ok","type":"zerezOdize","version":"1.16.1"}})"
    "\n";

TEST_F(FrameTest, CredentialRules) {
  // An empty or missing u is reported first. A p parameter is refused with 42 unless both t and s
  // are present, and then the token alone decides and p is ignored. The user name is matched
  // case-sensitively, and for repeated parameters the first value counts.
  const std::string token = tokenFor(kPassword, "s4lt");
  struct Case {
    std::string query;
    std::string expected;
  } cases[] = {
      {"", failed(10, "Не хватает параметра u")},
      {"u=&t=" + token + "&s=s4lt", failed(10, "Не хватает параметра u")},
      {"t=" + token + "&s=s4lt", failed(10, "Не хватает параметра u")},
      {"u=owner", failed(10, "Не хватает параметров t и s")},
      {"u=owner&t=" + token, failed(10, "Не хватает параметров t и s")},
      {"u=owner&s=s4lt&t=", failed(10, "Не хватает параметров t и s")},
      {"u=owner&p=correct+horse+battery",
       failed(42, "Вход по паролю в адресе не поддерживается, нужен токен (t и s)")},
      {"u=owner&p=enc:636f727265637420686f7273652062617474657279",
       failed(42, "Вход по паролю в адресе не поддерживается, нужен токен (t и s)")},
      {"u=owner&t=" + token + "&p=x",
       failed(42, "Вход по паролю в адресе не поддерживается, нужен токен (t и s)")},
      {"u=owner&t=" + tokenFor("wrong password", "s4lt") + "&s=s4lt",
       failed(40, "Неверные данные входа")},
      {"u=owner&t=" + token + "&s=other", failed(40, "Неверные данные входа")},
      {"u=Owner&t=" + token + "&s=s4lt", failed(40, "Неверные данные входа")},
      // A right token is enough; a password beside it is not looked at.
      {"u=owner&t=" + token + "&s=s4lt", ok()},
      {"u=owner&t=" + token + "&s=s4lt&p=wrong", ok()},
      {"u=owner&t=" + token + "&s=s4lt&p=enc:00", ok()},
      {"u=owner&s=s4lt&t=" + token + "&u=other&t=bad", ok()},  // first values count
  };
  for (const auto& c : cases) {
    auto r = get("ping", c.query + "&f=json");
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.expected) << c.query;
  }
}

TEST_F(FrameTest, TokenDigitsOfEitherCase) {
  std::string token = tokenFor(kPassword, "abc");
  // Upper-case hex digits in the token are accepted as well.
  for (auto& ch : token) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(get("ping", "u=owner&s=abc&f=json&t=" + token).body, ok());
}

TEST_F(FrameTest, EndpointNames) {
  struct Case {
    std::string endpoint;
    std::string expected;
  } cases[] = {
      {"ping", ok()},
      {"ping.view", ok()},
      {"Ping", failed(0, "Метод пока не реализован")},
      {"ping.view.view", failed(0, "Метод пока не реализован")},
      {".view", failed(0, "Метод пока не реализован")},
      {"getLyrics", failed(0, "Метод пока не реализован")},
      {"search2", failed(0, "Метод пока не реализован")},
      {"getPlayQueue", ok()},
      {"getMusicFolders.view",
       ok(R"("musicFolders":{"musicFolder":[{"id":1,"name":"Коллекция"}]})")},
  };
  // A ".view" suffix is stripped once. Names are matched case-sensitively, and unknown names get
  // code 0.
  for (const auto& c : cases) EXPECT_EQ(json(c.endpoint), c.expected) << c.endpoint;
  // Without credentials an unknown name is refused for them first.
  EXPECT_EQ(get("getLyrics", "f=json").body, failed(10, "Не хватает параметра u"));
}

TEST_F(FrameTest, RequiredParametersAfterAuthentication) {
  // Required parameters are checked only after authentication, so getSong with no token reports t
  // and s, not id; an empty id counts as missing.
  EXPECT_EQ(json("getSong"), failed(10, "Не хватает параметра id"));
  EXPECT_EQ(json("getSong.view", "id="), failed(10, "Не хватает параметра id"));
  EXPECT_EQ(json("getTopSongs", "id=x"), failed(10, "Не хватает параметра artist"));
  EXPECT_EQ(json("getSongsByGenre"), failed(10, "Не хватает параметра genre"));
  EXPECT_EQ(json("stream"), failed(10, "Не хватает параметра id"));
  EXPECT_EQ(get("getSong", "u=owner&f=json").body, failed(10, "Не хватает параметров t и s"));
  EXPECT_EQ(json("getSong", "id=s-missing"), failed(70, "Трек не найден"));
  // scrobble takes any id and answers ok without looking it up.
  EXPECT_EQ(json("scrobble", "id=anything"), ok());
}

TEST_F(FrameTest, UserRecordOnlyForTheCaller) {
  const std::string own =
      R"({"subsonic-response":{"openSubsonic":true,"serverVersion":"0.3.4","status":"ok",)"
      R"("type":"zerezOdize","user":{"adminRole":false,"commentRole":false,"coverArtRole":true,)"
      R"("downloadRole":true,"folder":[1],"jukeboxRole":false,"playlistRole":false,)"
      R"("podcastRole":false,"scrobblingEnabled":false,"settingsRole":false,"shareRole":false,)"
      R"("streamRole":true,"uploadRole":false,"username":"owner","videoConversionRole":false},)"
      R"("version":"1.16.1"}})"
      "\n";
  EXPECT_EQ(json("getUser"), own);
  EXPECT_EQ(json("getUser", "username=owner"), own);
  // Only the caller's own name is allowed, compared case-sensitively, so Owner is refused with
  // code 50.
  EXPECT_EQ(json("getUser", "username=Owner"),
            failed(50, "Можно смотреть только свою учётную запись"));
  EXPECT_EQ(json("getUser", "username=guest"),
            failed(50, "Можно смотреть только свою учётную запись"));

  auto x = get("getUser", credentials());
  // In XML the folder list becomes child elements holding the id as text, not an attribute.
  EXPECT_NE(
      x.body.find(R"(username="owner" videoConversionRole="false"><folder>1</folder></user>)"),
      std::string::npos)
      << x.body;
}

TEST_F(FrameTest, FormatParameter) {
  auto jsonAnswer = get("getSong", credentials() + "&f=json");
  auto jsonp = get("getSong", credentials() + "&f=jsonp&callback=cb");
  // jsonp with a callback gives exactly the json body, so no callback wrapping is done.
  EXPECT_EQ(jsonAnswer.body, jsonp.body);
  EXPECT_EQ(jsonp.headers.get("Content-Type"), "application/json; charset=utf-8");
  // An upper-case JSON, xml, an empty f and no f at all all give XML.
  for (std::string_view f : {"&f=JSON", "&f=xml", "", "&f="}) {
    auto r = get("getSong", credentials() + std::string(f));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "text/xml; charset=utf-8") << f;
    EXPECT_TRUE(r.body.ends_with(R"(status="failed" type="zerezOdize" version="1.16.1">)"
                                 R"(<error code="10" message="Не хватает параметра id"/>)"
                                 R"(</subsonic-response>)"))
        << r.body;
  }
}

TEST_F(FrameTest, OpenSubsonicExtensionsNeedNothing) {
  // Answered without any credentials; the empty extension list leaves the XML envelope with no
  // children.
  EXPECT_EQ(get("getOpenSubsonicExtensions", "f=json").body, kExtensionsJson);
  auto x = get("getOpenSubsonicExtensions.view", "");
  EXPECT_EQ(x.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            R"(<subsonic-response xmlns="http://subsonic.org/restapi" openSubsonic="true" )"
            R"(serverVersion="0.3.4" status="ok" type="zerezOdize" version="1.16.1">)"
            R"(</subsonic-response>)");
}

TEST_F(FrameTest, RefusedTokensLockTheAddressOut) {
  // Each call here is a well-formed token for the wrong password.
  const std::string wrong = "u=owner&s=x&f=json&t=" + tokenFor("not the password", "x");
  // Missing tokens and clear-text passwords are not counted as attempts.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(get("ping", "u=owner&p=guess&f=json").body,
              failed(42, "Вход по паролю в адресе не поддерживается, нужен токен (t и s)"));
    // A request with no token at all is answered normally and not counted.
    EXPECT_EQ(get("ping", "u=owner&f=json").status, 200);
  }
  // All fifteen are still answered with code 40; only the calls after them are throttled.
  for (int i = 0; i < 15; ++i)
    EXPECT_EQ(get("ping", wrong).body, failed(40, "Неверные данные входа")) << i;

  // Once locked, even good credentials on any endpoint get a plain-text 429, before the name is
  // resolved.
  for (std::string_view endpoint : {"ping", "getLyrics", "getSong"}) {
    auto refused = get(endpoint, credentials() + "&f=json");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Too many attempts\n");
    EXPECT_EQ(refused.headers.get("Content-Type"), "text/plain; charset=utf-8");
  }
  // Even a request with no parameters at all is refused.
  EXPECT_EQ(get("ping", "").status, 429);
  // A throttled client's form body is not even read.
  http::Request form;
  form.method = "POST";
  form.path = form.target = "/rest/ping";
  form.peer = "192.0.2.7:40000";
  form.headers.add("Content-Type", "application/x-www-form-urlencoded");
  bool read = false;
  // Flags any read; it must stay false because throttling is decided before the form body is read.
  form.readBody = [&](std::size_t) -> Result<http::BodyRead> {
    read = true;
    return http::BodyRead{credentials(), false};
  };
  auto throttled = serve(form);
  EXPECT_EQ(throttled.status, 429);
  EXPECT_FALSE(read);
  // The refusal tells the client when to retry.
  EXPECT_TRUE(throttled.headers.has("Retry-After"));
  // The credential-free endpoint is still served to the locked address.
  EXPECT_EQ(get("getOpenSubsonicExtensions", "f=json").body, kExtensionsJson);
  // Another address is not affected.
  EXPECT_EQ(get("ping", credentials() + "&f=json", "198.51.100.1:1").body, ok());
}

TEST_F(FrameTest, FormBodies) {
  // Credentials in the body are served like those in the query.
  EXPECT_EQ(post("ping", "", credentials() + "&f=json").body, ok());
  EXPECT_EQ(post("ping.view", "f=json", credentials()).body, ok());
  // The form type is matched case-insensitively and a charset parameter is allowed.
  EXPECT_EQ(post("ping", "", credentials() + "&f=json",
                 "Application/X-WWW-Form-Urlencoded; charset=UTF-8")
                .body,
            ok());
  // Body values come before the query's.
  EXPECT_EQ(post("getUser", "u=guest", credentials() + "&f=json").body, json("getUser"));
  // Other body types are not read.
  EXPECT_EQ(post("ping", "f=json", credentials(), "text/plain").body,
            failed(10, "Не хватает параметра u"));
  // With no body and no type, the query alone is used.
  EXPECT_EQ(post("ping", "f=json&" + credentials(), "", "").body, ok());
}

TEST_F(FrameTest, UnreadableFormsAreRefused) {
  std::string big = credentials() + "&f=json&pad=";
  // A body of exactly kMaxBodyBytes is accepted; one byte more gives 400.
  EXPECT_EQ(post("ping", "", big + std::string(kMaxBodyBytes - big.size(), 'a')).body, ok());
  auto tooLong = post("ping", "", big + std::string(kMaxBodyBytes - big.size() + 1, 'a'));
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_EQ(tooLong.body, "Invalid request\n");
  // A bad percent escape, in a value or a key, refuses the whole request with 400 before
  // authentication.
  for (std::string_view query : {"f=json&x=%zz", "%g1=2"}) {
    auto r = get("ping", std::string(query) + "&" + credentials());
    EXPECT_EQ(r.status, 400) << query;
    EXPECT_EQ(r.body, "Invalid request\n");
  }
  // A malformed form body is refused even on the endpoint that needs no credentials.
  EXPECT_EQ(post("getOpenSubsonicExtensions", "", "a=%").status, 400);
}

TEST_F(FrameTest, FixedAnswers) {
  // starred is an empty object, placed between serverVersion and status by key order.
  EXPECT_EQ(json("getStarred"), R"({"subsonic-response":{"openSubsonic":true,)"
                                R"("serverVersion":"0.3.4","starred":{},"status":"ok",)"
                                R"("type":"zerezOdize","version":"1.16.1"}})"
                                "\n");
  EXPECT_EQ(json("getAlbumInfo2", "id=x"), ok(R"("albumInfo":{})"));
  EXPECT_EQ(json("getArtistInfo", "id=x"), ok(R"("artistInfo":{})"));
  // getTopSongs with its required artist gives an empty topSongs object.
  EXPECT_EQ(json("getTopSongs", "artist=x").find(R"("topSongs":{})") != std::string::npos, true);
  auto x = get("getStarred2", credentials());
  // In XML the same empty object self-closes.
  EXPECT_TRUE(x.body.ends_with(R"(version="1.16.1"><starred2/></subsonic-response>)")) << x.body;
  // Scan status reports no scan running and a count of 0.
  EXPECT_EQ(json("getScanStatus").find(R"("scanStatus":{"count":0,"scanning":false})") !=
                std::string::npos,
            true);
}

}  // namespace
}  // namespace zz::subsonic::testing
