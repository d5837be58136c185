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

// What the page's delivery function did with one round, run in JavaScriptCore as the web view runs
// it (an async function of one argument, called with the round's text), beside a stand-in for the
// page's bridge that records each call.
struct Delivered {
  nlohmann::json calls;  // [[listener id, event, payload], ...]
  std::string settled;   // how the function's promise settled: "ok" or "error: ..."
};

Delivered run_delivery(const std::string& round, bool with_bridge = true) {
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
  eval("var window = globalThis; var got = []; var settled = 'pending';");
  if (with_bridge) {
    eval(R"(window.__vindle__ = {deliver: function (id, name, p) {
      got.push([id, name, p]);
      if (p === "throws") throw new Error("listener failed");
    }};)");
  }
  eval("var deliverRound = (async function(" + std::string(DELIVER_ARGUMENT) + "){" + std::string(DELIVER_FUNCTION) +
       "});");
  JSCValue* arg = jsc_value_new_string(js, round.c_str());
  jsc_context_set_value(js, "roundText", arg);
  g_object_unref(arg);
  eval("deliverRound(roundText).then(() => { settled = 'ok'; }, (e) => { settled = 'error: ' + e; });");
  Delivered out{nlohmann::json::parse(eval("JSON.stringify(got)")), eval("settled")};
  g_object_unref(js);
  return out;
}

TEST(Ipc, OneRoundDeliversARunOfEventsInOrder) {
  DeliveryRound round;
  EXPECT_TRUE(round.empty());
  std::vector<std::uint64_t> both{3, 7}, one{7};
  round.add(both, "colima:output", R"x({"line":"</script>\")(alert(1)","stream":"stdout"})x");
  round.add(one, "logs:abc", R"("first")");
  round.add(one, "logs:abc", R"("throws")");
  round.add(one, "logs:abc", R"("second")");
  round.add(both, "logs:abc", R"("throws")");
  round.add(one, "logs:abc", R"("after")");
  round.add(one, "docker:event", R"({"__proto__":{"polluted":true}})");
  const std::string escaped = nlohmann::json("tab\t \"quoted\" back\\slash \xe2\x80\xa8 caf\xc3\xa9 \\\"").dump();
  round.add(one, "logs:abc", escaped);
  round.add(one, "colima:status", "null");
  EXPECT_EQ(round.events(), 9u);
  auto got = run_delivery(round.finish());
  EXPECT_TRUE(round.empty());
  EXPECT_EQ(got.settled, "ok");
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
      {7, "colima:status", nullptr},
  });
  EXPECT_EQ(got.calls, expected);
}

TEST(Ipc, ARoundCrossesAsUtf8) {
  // A byte that is not UTF-8 inside a payload's string becomes U+FFFD; the rest arrives unchanged.
  DeliveryRound round;
  std::vector<std::uint64_t> one{1};
  round.add(one, "logs:a", "\"bad \xff byte\"");
  round.add(one, "logs:a", "\"caf\xc3\xa9\"");
  auto text = round.finish();
  EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr));
  EXPECT_EQ(run_delivery(text).calls,
            nlohmann::json::parse("[[1,\"logs:a\",\"bad \xef\xbf\xbd byte\"],[1,\"logs:a\",\"caf\xc3\xa9\"]]"));
}

TEST(Ipc, ARoundWithoutTheBridgeDoesNothing) {
  DeliveryRound round;
  std::vector<std::uint64_t> one{1};
  round.add(one, "x", "1");
  auto got = run_delivery(round.finish(), false);
  EXPECT_EQ(got.settled, "ok");
  EXPECT_TRUE(got.calls.empty());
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
