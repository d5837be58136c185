#include "shell/ipc.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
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

// Runs a delivery script in JavaScriptCore beside a stand-in for the page's bridge that records
// each call, and returns the record as JSON.
nlohmann::json run_delivery(std::string script) {
  JSCContext* js = jsc_context_new();
  auto eval = [&](const std::string& code) {
    JSCValue* v = jsc_context_evaluate(js, code.c_str(), static_cast<gssize>(code.size()));
    std::string out;
    if (jsc_value_is_string(v)) {
      char* text = jsc_value_to_string(v);
      out = text;
      g_free(text);
    }
    g_object_unref(v);
    return out;
  };
  eval(R"(var window = globalThis; var got = [];
    window.__vindle__ = {deliver: function (id, name, p) {
      got.push([id, name, p]);
      if (p === "throws") throw new Error("listener failed");
    }};)");
  eval(script);
  auto out = eval("JSON.stringify(got)");
  g_object_unref(js);
  return nlohmann::json::parse(out);
}

TEST(Ipc, OneScriptDeliversARunOfEventsInOrder) {
  DeliveryScript script;
  EXPECT_TRUE(script.empty());
  std::vector<std::uint64_t> both{3, 7}, one{7};
  script.add(both, "colima:output", R"x({"line":"</script>\")(alert(1)","stream":"stdout"})x");
  script.add(one, "logs:abc", R"("first")");
  script.add(one, "logs:abc", R"("throws")");
  script.add(one, "logs:abc", R"("second")");
  script.add(both, "logs:abc", R"("throws")");
  script.add(one, "logs:abc", R"("after")");
  script.add(one, "docker:event", R"({"__proto__":{"polluted":true}})");
  const std::string escaped = nlohmann::json("tab\t \"quoted\" back\\slash \xe2\x80\xa8 caf\xc3\xa9 \\\"").dump();
  script.add(one, "logs:abc", escaped);
  EXPECT_EQ(script.events(), 8u);
  auto got = run_delivery(script.finish());
  EXPECT_TRUE(script.empty());
  const auto line = nlohmann::json::parse(R"x({"line":"</script>\")(alert(1)","stream":"stdout"})x");
  // Each event to each of its listeners in turn, also within a run of one stream's events; one that
  // throws keeps nothing else from arriving; a payload stays data, even one that names "__proto__".
  const auto expected = nlohmann::json::array({
      {3, "colima:output", line},
      {7, "colima:output", line},
      {7, "logs:abc", "first"},
      {7, "logs:abc", "throws"},
      {7, "logs:abc", "second"},
      {3, "logs:abc", "throws"},
      {7, "logs:abc", "throws"},
      {7, "logs:abc", "after"},
      {7, "docker:event", nlohmann::json::parse(R"({"__proto__":{"polluted":true}})")},
      {7, "logs:abc", nlohmann::json::parse(escaped)},
  });
  EXPECT_EQ(got, expected);
}

TEST(Ipc, ADeliveryScriptWithoutTheBridgeDoesNothing) {
  DeliveryScript script;
  std::vector<std::uint64_t> one{1};
  script.add(one, "x", "1");
  JSCContext* js = jsc_context_new();
  JSCValue* window = jsc_context_evaluate(js, "var window = globalThis;", -1);
  g_object_unref(window);
  auto text = script.finish();
  JSCValue* v = jsc_context_evaluate(js, text.c_str(), static_cast<gssize>(text.size()));
  EXPECT_EQ(jsc_context_get_exception(js), nullptr);
  g_object_unref(v);
  g_object_unref(js);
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
      {"https://*", "https://example.com/a*b", true},  // a star in the address is text like any other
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
