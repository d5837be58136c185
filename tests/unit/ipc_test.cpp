#include "shell/ipc.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace vindle::shell::ipc {
namespace {

TEST(Ipc, OnlyTheEmbeddedPageIsOurs) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost/index.html#/containers", true},
      {"app://localhost.example.com/index.html", false},
      {"app://evil/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://localhost:8080/index.html", false},
      {"http://localhost/index.html", false},
      {"https://app.localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"data:text/html,app://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_embedded_page(c.uri), c.ours);
  }
}

TEST(Ipc, RepliesAreJson) {
  auto ok = nlohmann::json::parse(reply_ok(R"({"a":[1,2]})"));
  EXPECT_EQ(ok, nlohmann::json::parse(R"({"ok":true,"value":{"a":[1,2]}})"));
  auto err = nlohmann::json::parse(reply_error(json_string("Command plugin:window|close not allowed by ACL")));
  EXPECT_EQ(err["ok"], false);
  EXPECT_EQ(err["error"], "Command plugin:window|close not allowed by ACL");
  auto obj = nlohmann::json::parse(reply_error(R"({"kind":"Other","message":"x"})"));
  EXPECT_EQ(obj["error"]["kind"], "Other");
  // Text that is not valid UTF-8 still makes a JSON string.
  EXPECT_TRUE(nlohmann::json::accept(json_string("bad \xff byte \"quoted\"\n")));
}

TEST(Ipc, DeliveryKeepsThePayloadData) {
  std::vector<std::uint64_t> ids{3, 7};
  auto s = delivery_script(ids, "colima:output", R"x({"line":"</script>\")(alert(1)","stream":"stdout"})x");
  // The payload travels as one JS string literal handed to JSON.parse, never as code.
  EXPECT_NE(s.find("v.deliver(3,\"colima:output\",p);v.deliver(7,\"colima:output\",p);"), std::string::npos);
  auto start = s.find("JSON.parse(");
  ASSERT_NE(start, std::string::npos);
  auto literal = s.substr(start + 11, s.size() - start - 11 - 2);
  auto text = nlohmann::json::parse(literal);
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(nlohmann::json::parse(text.get<std::string>())["line"], "</script>\")(alert(1)");
}

TEST(Ipc, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"https://*", "https://example.com/a?b=c", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.com", false},
      {"http://*", "https://example.com", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"tel:*", "tel:+123", true},
      {"https://*", "file:///etc/passwd", false},
      {"https://*", "javascript:alert(1)//https://", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"main", "main", true},
      {"main", "mainx", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match);
  }
}

}  // namespace
}  // namespace vindle::shell::ipc
