// The answer tree in XML and JSON, and the envelope around it.
#include <gtest/gtest.h>

#include "subsonic/envelope.h"
#include "subsonic/json_encode.h"
#include "subsonic/timestamp.h"
#include "subsonic/xml_encode.h"

namespace zz::subsonic {
namespace {

// Covers the answer encoders: text escaping, XML element building, JSON output, the Subsonic
// envelope and timestamps. Plain Object trees are built with set, add and payload, and the XML and
// JSON forms are compared byte for byte. Maps and records differ in key order, and the two formats
// treat nulls, lists and the "value" key differently, so many cases render the same tree both
// ways. The envelope cases check that a format name picks the content type and that the fixed
// fields sit beside the payload.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Renders one element under the given name, without the XML declaration, so a case can compare
// just the fragment.
std::string xml(const Object& o, std::string_view name = "e") {
  std::string out;
  element(out, name, o, false);
  return out;
}

// Quotes become numeric references and tab, newline and CR hex references, so they survive inside
// attribute values. Control bytes and invalid UTF-8 become U+FFFD, while DEL and a valid four-byte
// character pass unchanged.
TEST(XmlEscape, ReplacesTheMarkupCharactersAndInvalidText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain Кириллица", "plain Кириллица"},
      {"\"q\" 'a' <b> & c", "&#34;q&#34; &#39;a&#39; &lt;b&gt; &amp; c"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Each invalid byte becomes one replacement character.
      {"a\xC3(b", "a\xEF\xBF\xBD(b"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // an encoded surrogate
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", "\xEF\xBF\xBD|\xEF\xBF\xBD"},  // U+FFFE, U+FFFF
      {"\xEF\xBF\xBD \xF0\x9F\x8E\xB5 \x7F", "\xEF\xBF\xBD \xF0\x9F\x8E\xB5 \x7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

TEST(XmlElement, ScalarsBecomeAttributesInByteOrderOfKeys) {
  // The attributes are sorted by byte: 'A' (0x41) comes before '_' (0x5F), which comes before
  // lower case; the null member writes no attribute.
  Object o = Object::record();  // records are sorted in XML as well
  o.set("zeta", "z");
  o.set("Alpha", true);
  o.set("mid", 7);
  o.set("_under", false);
  o.set("nothing", Value{});
  EXPECT_EQ(xml(o), R"(<e Alpha="true" _under="false" mid="7" zeta="z"/>)");
}

TEST(XmlElement, AttributeValuesAreEscaped) {
  Object o;
  o.set("title", "Rock & \"Roll\" <live>\t'1'\n");
  // A truncated two-byte sequence inside an attribute becomes one replacement character, as in
  // escaped.
  o.set("bad", "x\xC3y");
  EXPECT_EQ(xml(o),
            "<e bad=\"x\xEF\xBF\xBDy\" "
            "title=\"Rock &amp; &#34;Roll&#34; &lt;live&gt;&#x9;&#39;1&#39;&#xA;\"/>");
}

TEST(XmlElement, SelfClosingOnlyWithoutContent) {
  // An empty object self-closes, but an empty list member still gives open and close tags with
  // nothing between them.
  EXPECT_EQ(xml(Object{}), "<e/>");
  EXPECT_EQ(xml(payload("list", List{})), "<e></e>");
  EXPECT_EQ(xml(payload("child", Object{})), "<e><child/></e>");
  EXPECT_EQ(xml(payload("child", payload("list", List{}))), "<e><child></child></e>");
  // Null members add nothing, but a present "value" makes content.
  EXPECT_EQ(xml(payload("x", Value{})), "<e/>");
  // A "value" member counts as content even when its text is empty.
  EXPECT_EQ(xml(payload("value", "")), "<e></e>");
}

TEST(XmlElement, ListsBecomeRepeatedChildrenInListOrder) {
  Object a;
  a.set("id", "b");
  Object b;
  b.set("id", "a");
  Object o;
  // Objects in a list become attributed elements and scalars become text elements; the null and
  // the nested list are dropped.
  o.set("item", List{a, b, Value{}, List{1}, 3, "t<"});
  o.set("after", Object{});
  o.set("count", 2);
  // Scalars become attributes of the parent, and child elements follow in key byte order, so after
  // comes before item.
  EXPECT_EQ(xml(o), R"(<e count="2"><after/><item id="b"/><item id="a"/>)"
                    R"(<item>3</item><item>t&lt;</item></e>)");
}

TEST(XmlElement, ValueIsCharacterData) {
  Object genre;
  genre.set("value", "Drum & Bass");
  genre.set("songCount", 10);
  genre.set("albumCount", 1);
  // The "value" key becomes the element's escaped text, and the other scalars stay attributes.
  EXPECT_EQ(xml(payload("genre", List{genre}), "genres"),
            R"(<genres><genre albumCount="1" songCount="10">Drum &amp; Bass</genre></genres>)");
}

TEST(XmlElement, NumbersDigitForDigit) {
  Object o;
  // Both int64 limits, the uint64 maximum and a Number literal too long for any integer type are
  // written digit for digit.
  o.set("big", std::int64_t{9223372036854775807});
  o.set("neg", std::int64_t{-9223372036854775807} - 1);
  o.set("huge", std::uint64_t{18446744073709551615u});
  o.set("lit", Number{"12345678901234567890123"});
  EXPECT_EQ(xml(o), R"(<e big="9223372036854775807" huge="18446744073709551615" )"
                    R"(lit="12345678901234567890123" neg="-9223372036854775808"/>)");
  EXPECT_EQ(toJSON(o), R"({"big":9223372036854775807,"huge":18446744073709551615,)"
                       R"("lit":12345678901234567890123,"neg":-9223372036854775808})");
}

TEST(Json, MapsInByteOrderRecordsInFieldOrder) {
  Object map;
  map.set("b", 1);
  map.set("B", 2);
  map.set("a", List{});
  Object rec = Object::record();
  rec.set("b", 1);
  rec.set("a", Object{});
  rec.set("b", 3);  // replaced in place
  map.set("rec", rec);
  map.set("n", Value{});
  map.set("s", "<&>");
  EXPECT_EQ(toJSON(map),
            R"({"B":2,"a":[],"b":1,"n":null,"rec":{"b":3,"a":{}},"s":"\u003c\u0026\u003e"})");
}

// Texts borrowed from the catalog are written exactly as owned ones.
TEST(Encoders, BorrowedTextsAsOwnedOnes) {
  // Includes an invalid trailing byte and U+2028, so borrowed texts must go through the same
  // escaping.
  const std::string texts[] = {"", "plain", "Rock & \"Roll\" <live>\t'1'", "Кино\xC3",
                               "\xE2\x80\xA8"};
  for (const std::string& t : texts) {
    Object owned = Object::record(), borrowed = Object::record();
    owned.add("t", t);
    borrowed.add("t", Borrowed{t});
    EXPECT_EQ(toJSON(borrowed), toJSON(owned)) << t;
    EXPECT_EQ(xml(borrowed), xml(owned)) << t;
    // find gives back the borrowed text unchanged.
    EXPECT_EQ(borrowed.find("t")->text(), std::optional<std::string_view>(t));
  }
  EXPECT_EQ(toJSON(Object::record().add("t", Borrowed{"a<b"})), R"({"t":"a\u003cb"})");
}

// One folder with id 1, wrapped in the musicFolders and musicFolder layers that the frame tests
// also expect.
Object musicFolders() {
  Object folder;
  folder.set("id", 1);
  folder.set("name", "Коллекция");
  return payload("musicFolders", payload("musicFolder", List{folder}));
}

TEST(Envelope, MusicFoldersInXml) {
  // Empty format means XML: a declaration line, then the fixed envelope attributes in byte order
  // around the payload.
  auto r = subOK(Envelope{"0.3.4", ""}, musicFolders());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(r.body, std::string(kDeclaration) +
                        R"(<subsonic-response xmlns="http://subsonic.org/restapi" )"
                        R"(openSubsonic="true" serverVersion="0.3.4" status="ok" )"
                        R"(type="zerezOdize" version="1.16.1"><musicFolders>)"
                        R"(<musicFolder id="1" name="Коллекция"/></musicFolders>)"
                        R"(</subsonic-response>)");
}

TEST(Envelope, MusicFoldersInJson) {
  // jsonp gives exactly the json body with no callback wrapping, and both end in a newline.
  for (std::string_view f : {"json", "jsonp"}) {
    auto r = subOK(Envelope{"0.3.4", f}, musicFolders());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, R"({"subsonic-response":{"musicFolders":{"musicFolder":)"
                      R"([{"id":1,"name":"Коллекция"}]},"openSubsonic":true,)"
                      R"("serverVersion":"0.3.4","status":"ok","type":"zerezOdize",)"
                      R"("version":"1.16.1"}})"
                      "\n");
  }
}

TEST(Envelope, OnlyExactJsonNamesGiveJson) {
  // The format name is matched exactly and case-sensitively; anything else, trailing spaces
  // included, falls back to XML.
  for (std::string_view f : {"", "xml", "JSON", "Json", "json ", "jsonpx"})
    EXPECT_EQ(subOK(Envelope{"v", f}).headers.get("Content-Type"), "text/xml; charset=utf-8") << f;
}

TEST(Envelope, FailureCarriesCodeAndMessage) {
  // A failure is still HTTP 200; the code and message go in an error object, and status says
  // failed.
  auto j = subError(Envelope{"v", "json"}, 70, "Трек не найден");
  EXPECT_EQ(j.status, 200);
  EXPECT_EQ(j.body, R"({"subsonic-response":{"error":{"code":70,"message":"Трек не найден"},)"
                    R"("openSubsonic":true,"serverVersion":"v","status":"failed",)"
                    R"("type":"zerezOdize","version":"1.16.1"}})"
                    "\n");
  // Code 0 and a quote in the message check that XML error attributes are escaped too.
  auto x = subError(Envelope{"v", ""}, 0, "a\"b");
  EXPECT_EQ(x.status, 200);
  EXPECT_EQ(x.body,
            std::string(kDeclaration) +
                R"(<subsonic-response xmlns="http://subsonic.org/restapi" )"
                R"(openSubsonic="true" serverVersion="v" status="failed" type="zerezOdize" )"
                R"(version="1.16.1"><error code="0" message="a&#34;b"/></subsonic-response>)");
}

TEST(Envelope, FixedKeysWinOverPayloadKeys) {
  Object fields;
  fields.set("version", "0.0.1");
  fields.set("openSubsonic", false);
  fields.set("status", "failed");
  fields.set("extra", "x");
  // Payload keys named like fixed fields are overridden, except status, which keeps the payload's
  // "failed"; unrelated keys such as extra stay.
  auto r = subOK(Envelope{"9", "json"}, fields);
  EXPECT_EQ(r.body, R"({"subsonic-response":{"extra":"x","openSubsonic":true,)"
                    R"("serverVersion":"9","status":"failed","type":"zerezOdize",)"
                    R"("version":"1.16.1"}})"
                    "\n");
}

TEST(Envelope, EmptyListInBothForms) {
  Envelope env{"v", ""};
  // An empty list member writes nothing in XML, so the envelope element has no children.
  auto x = subOK(env, payload("openSubsonicExtensions", List{}));
  EXPECT_TRUE(x.body.ends_with(R"(version="1.16.1"></subsonic-response>)")) << x.body;
  env.format = "json";
  // In JSON the same empty list is written as [].
  EXPECT_NE(subOK(env, payload("openSubsonicExtensions", List{}))
                .body.find(R"("openSubsonicExtensions":[])"),
            std::string::npos);
}

// The nanoseconds are cut to whole seconds; -1 ns falls to the second before the epoch rather than
// rounding to zero.
TEST(Timestamp, WholeSecondsInUtcWithoutRounding) {
  EXPECT_EQ(timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(timestamp(1714558830'999999999), "2024-05-01T10:20:30Z");
  EXPECT_EQ(timestamp(-1), "1969-12-31T23:59:59Z");
}

}  // namespace
}  // namespace zz::subsonic
