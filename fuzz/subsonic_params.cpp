// The Subsonic request frame's form: query and form-encoded body merged,
// numbers, required parameters, and the envelope the answer goes out in.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json.hpp>
#include <charconv>

#include "check.h"
#include "subsonic/envelope.h"
#include "subsonic/params.h"
#include "xml_check.h"

namespace {

// Content types for the request: the form type as written, the same with odd case, blanks and a
// parameter, and two other types.
constexpr const char* kTypes[] = {"application/x-www-form-urlencoded",
                                  " Application/X-WWW-Form-Urlencoded ; charset=utf-8",
                                  "multipart/form-data", "text/plain"};
// Endpoint names passed to missingParameter().
constexpr const char* kEndpoints[] = {"getSong", "getTopSongs", "getSongsByGenre", "ping",
                                      "stream"};

// What decimal() should say: an optional "+" or "-" and digits that fit.
std::optional<std::int64_t> reference(std::string_view t) {
  bool plus = t.starts_with('+');
  // from_chars accepts a leading "-" but not "+", so a "+" is removed first; "+42" gives 42.
  if (plus) t.remove_prefix(1);
  std::string_view digits = t.starts_with('-') ? t.substr(1) : t;
  // "+" alone and "12a" fail here.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t v;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // A value out of range fails here, for example "9223372036854775808".
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zz::http::Request req;
  req.method = in.ConsumeBool() ? "POST" : "GET";
  if (in.ConsumeBool()) req.headers.add("Content-Type", in.PickValueInArray(kTypes));
  req.rawQuery = in.ConsumeRandomLengthString(300);
  std::string number = in.ConsumeRandomLengthString(24);
  const char* endpoint = in.PickValueInArray(kEndpoints);
  std::string body = in.ConsumeRemainingBytesAsString();
  bool bodyRead = false;
  // The body stub gives at most limit bytes and marks a longer body as truncated; it also records
  // that it was called.
  req.readBody = [&](std::size_t limit) -> zz::Result<zz::http::BodyRead> {
    bodyRead = true;
    zz::http::BodyRead out;
    out.data = body.substr(0, limit);
    out.truncated = body.size() > limit;
    return out;
  };

  // decimal() is checked against the reference for any text, apart from the request.
  FUZZ_CHECK(zz::subsonic::decimal(number) == reference(number));

  auto params = zz::subsonic::readParams(req);
  // A body may only be read for POST.
  if (bodyRead) FUZZ_CHECK(req.method == "POST");
  if (!params) return 0;
  for (const auto& [name, value] : params->form().pairs()) {
    auto got = params->get(name);
    // A value that get() returns is never empty, and text() always agrees with the raw form
    // lookup.
    if (got) FUZZ_CHECK(!got->empty());
    FUZZ_CHECK(params->text(name) == params->form().get(name));
  }
  auto missing = zz::subsonic::missingParameter(endpoint, *params);
  // A parameter named as missing must be absent from get().
  if (missing) FUZZ_CHECK(!params->get(*missing));

  // The answer carries request text only inside the envelope's escaping.
  const zz::subsonic::Envelope env{"0.0.0", params->text("f")};
  auto res = zz::subsonic::subError(env, 10, params->text("u"));
  FUZZ_CHECK(res.status == 200);
  // For "json" and "jsonp" the body must parse as JSON; any other format, including none, is
  // checked as XML.
  if (env.format == "json" || env.format == "jsonp") {
    boost::system::error_code ec;
    boost::json::parse(res.body, ec);
    FUZZ_CHECK(!ec);
  } else {
    std::string problem = zz::fuzz::XmlCheck(res.body).run();
    // The reason is printed before the check fails.
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    FUZZ_CHECK(problem.empty());
  }
  return 0;
}
