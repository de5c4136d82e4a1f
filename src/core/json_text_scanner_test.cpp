#include "core/json_text_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace orvane {
namespace {

using Progress = JsonTextScanner::Progress;
using namespace std::string_literals;

Progress scan(std::string_view text) { return JsonTextScanner().feed(text); }

// Whole texts: whole however they are cut, and no shorter start of one is
// ever whole (the end is where the text says it is).
TEST(JsonTextScannerTest, AWholeTextIsWholeOnlyAtItsEndWhereverItIsCut) {
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      "\"\"",
      R"({"kind":"control","message":{"sequence":1,"x":0.5,"y":-2.5e+3,"ok":true,"no":false,"none":null}})",
      R"( [ 0 , -0 , 10 , 1.25 , 1E9 , 2e-3 , [ [ ] ] , { "a" : { } } ] )"
      "\n",
      R"({"text":"h\u00e9llo \"quoted\" \\ \/ \b\f\n\r\t }]", "nested": [{"a": [1, {"b": "}"}]}]})",
      "\"h\xc3\xa9llo\"",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_NO_THROW(parseJson(text));
    EXPECT_EQ(scan(text), Progress::whole);
    for (std::size_t cut = 0; cut < text.size(); ++cut) {
      if (text.find_first_not_of(" \t\r\n", cut) == std::string::npos) break;
      EXPECT_EQ(scan(text.substr(0, cut)), Progress::partial) << cut;
      JsonTextScanner scanner;
      EXPECT_EQ(scanner.feed(text.substr(0, cut)), Progress::partial) << cut;
      EXPECT_EQ(scanner.feed(text.substr(cut)), Progress::whole) << cut;
    }
  }
}

// Texts that cannot become a JSON text are refused as soon as that shows,
// and stay refused; a bare scalar is refused because it never shows its end.
TEST(JsonTextScannerTest, RefusesWhatCannotBecomeOneJsonText) {
  const std::vector<std::string> texts = {
      "12", "true", "null", "x", "{a:1}", R"({"a" 1})", R"({"a":})", "[1,]", "[,1]", R"({"a":1,})", "[1 2]",
      "[01]", "[1.]", "[1.e5]", "[-]", "[+1]", "[1e]", "[tru]", "[nul1]", "\"\x01\"", "\"\\x\"", "\"\\u12g4\"",
      "{}}", "[}", "{]", "{} {}", "{}x", "\"a\"\"b\"",
      // A new message read as the rest of an abandoned one.
      R"({"data":"abc{"kind":"control"})", R"({"a":[1,2{"kind":"control"})",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    if (text != "12" && text != "true" && text != "null") {
      EXPECT_THROW(parseJson(text), FormatException);
    }
    JsonTextScanner scanner;
    EXPECT_EQ(scanner.feed(text), Progress::invalid);
    EXPECT_EQ(scanner.feed("}"), Progress::invalid);
  }
}

}  // namespace
}  // namespace orvane
