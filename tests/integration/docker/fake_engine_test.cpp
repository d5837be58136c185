// The engine commands against a scripted engine: what a real engine will not do on demand.
#include "command_table.hpp"
#include "docker/containers.hpp"
#include "docker/connect.hpp"
#include "docker/system.hpp"
#include "fixtures/docker/fake_engine.hpp"
#include "fixtures/docker/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace vindle::docker {
namespace {

using namespace vindle::docker_testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fixture shared by every test: a temporary HOME, and DOCKER_HOST held at no value, so the
// commands look for the engine at socket() under that HOME. NoEngineAtAll shows this path is used
// when nothing serves there. Each test serves a scripted engine there and runs commands through
// call().
class FakeEngineTest : public ::testing::Test {
 protected:
  TempDir home;
  // HOME points at the temporary directory for the test's lifetime, so the socket path below lies
  // inside it and is gone with it.
  EnvVar home_var{"HOME", home.path().string()};
  EnvVar docker_host{"DOCKER_HOST", std::nullopt};
  // Null until serve() runs; tests that never serve see no engine at the socket path.
  std::unique_ptr<FakeEngine> engine;

  // The path must match where connect() looks under HOME, or every command fails with
  // SocketNotFound instead of reaching the fake engine.
  fs::path socket() const { return home.path() / ".colima/default/docker.sock"; }

  void serve(FakeEngine::Handler handler) {
    // The previous engine is dropped before a new one is made at the same path, so two engines
    // never serve one socket; tests call serve() again mid-test to change the script.
    engine.reset();
    // The directory chain under HOME does not exist in a fresh TempDir, and the socket cannot be
    // created without it.
    fs::create_directories(socket().parent_path());
    engine = FakeEngine::on_unix(socket().string(), std::move(handler));
  }
  // Shorthand for an engine that answers every request with the same raw bytes, head and body
  // alike.
  void serve_always(std::string response) { serve(FakeEngine::always(std::move(response))); }

  // Runs a page command through its row, as the dispatch does.
  Outcome call(std::string_view name, std::string args_json = "{}", shell::AppHandle app = nullptr) {
    // Looks the command up by name in the same table the dispatch uses, so a renamed or missing
    // row fails here. Its body runs to completion on the calling thread.
    for (const auto& row : docker_commands())
      if (row.name == name) return run_sync(row.body(std::move(app), json::Json::parse(args_json)));
    // Reports a failure rather than aborting, and returns a default Outcome so the caller's own
    // checks still run.
    ADD_FAILURE() << "no row " << name;
    return {};
  }
};

// Builds one frame of the engine's multiplexed log stream: an eight-byte head whose first byte
// names the stream (1 stdout, 2 stderr), then the payload. Only the two low bytes of the
// big-endian size field are set, which covers the short payloads used here; a 25-byte payload
// gives a 33-byte frame.
std::string frame(unsigned char stream, std::string_view payload) {
  std::string h(8, '\0');
  h[0] = static_cast<char>(stream);
  auto n = static_cast<std::uint32_t>(payload.size());
  h[6] = static_cast<char>(n >> 8);
  h[7] = static_cast<char>(n & 0xFF);
  return h + std::string(payload);
}

// Collects, in order, the payloads of every event named exactly `name`, decoded from JSON. A null
// payload, as ":closed" carries, becomes the text "null", so both kinds compare as strings.
std::vector<std::string> payloads(const std::vector<Emitted>& events, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.event == name)
      out.push_back(json::Json::parse(e.payload).is_null() ? "null" : json::Json::parse(e.payload).get<std::string>());
  return out;
}

// True once the stream for `id` has sent its ":closed" event. Tests wait on this because the log
// task runs on after stream_logs has returned.
bool closed(const std::vector<Emitted>& events, const std::string& id) {
  for (const auto& e : events)
    if (e.event == "logs:" + id + ":closed") return true;
  return false;
}

// The table's order is checked as well as its contents, since the comparison is against an ordered
// vector.
TEST_F(FakeEngineTest, EveryCommandHasItsRow) {
  std::vector<std::string_view> names;
  for (const auto& row : docker_commands()) names.push_back(row.name);
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"docker_ping", "docker_version", "system_df", "list_containers",
                                           "start_container", "stop_container", "restart_container", "remove_container",
                                           "stream_logs", "stop_log_stream", "list_images", "remove_image",
                                           "prune_images", "list_volumes", "remove_volume", "prune_volumes"}));
}

TEST_F(FakeEngineTest, RequestLinesOfEveryCommand) {
  // One handler serves every case. Prune endpoints report 42 bytes reclaimed, which becomes the
  // reply "42". Image deletion answers with an empty JSON list, and everything else with 204 and
  // no body, which the commands turn into "null".
  serve([](const SeenRequest& r) {
    if (r.request_line.find("/images/prune") != std::string::npos ||
        r.request_line.find("/volumes/prune") != std::string::npos)
      return Script{{Step{http_response(200, R"({"SpaceReclaimed":42})")}}};
    if (r.request_line.starts_with("DELETE /v1.45/images/")) return Script{{Step{http_response(200, "[]")}}};
    return Script{{Step{http_response(204, "")}}};
  });
  struct Case {
    const char* command;
    const char* args;
    const char* request_line;
    const char* reply;
  };
  // Each case pins the exact request line: defaults filled in (t=10 when timeoutSeconds is absent
  // or null), unknown keys ignored, zero and negative timeouts passed through, filters encoded.
  // Path segments are percent-encoded so that "/", "?", "#", "%", spaces and ".." cannot leave
  // their segment.
  const Case cases[] = {
      {"start_container", R"({"id":"abc"})", "POST /v1.45/containers/abc/start HTTP/1.1", "null"},
      {"stop_container", R"({"id":"abc"})", "POST /v1.45/containers/abc/stop?t=10 HTTP/1.1", "null"},
      {"stop_container", R"({"id":"abc","timeoutSeconds":null})", "POST /v1.45/containers/abc/stop?t=10 HTTP/1.1",
       "null"},
      {"stop_container", R"({"id":"abc","timeoutSeconds":0})", "POST /v1.45/containers/abc/stop?t=0 HTTP/1.1", "null"},
      {"stop_container", R"({"id":"abc","timeoutSeconds":-3})", "POST /v1.45/containers/abc/stop?t=-3 HTTP/1.1",
       "null"},
      {"restart_container", R"({"id":"abc"})", "POST /v1.45/containers/abc/restart HTTP/1.1", "null"},
      {"remove_container", R"({"id":"abc","force":true})",
       "DELETE /v1.45/containers/abc?v=true&force=true&link=false HTTP/1.1", "null"},
      {"remove_container", R"({"id":"abc","force":false,"extra":1})",
       "DELETE /v1.45/containers/abc?v=true&force=false&link=false HTTP/1.1", "null"},
      {"remove_image", R"({"id":"sha256:ab","force":true})",
       "DELETE /v1.45/images/sha256%3Aab?force=true&noprune=false HTTP/1.1", "null"},
      {"prune_images", R"({"includeUnused":false})", "POST /v1.45/images/prune?filters=%7B%7D HTTP/1.1", "42"},
      {"prune_images", R"({"includeUnused":true})",
       "POST /v1.45/images/prune?filters=%7B%22dangling%22%3A%5B%22false%22%5D%7D HTTP/1.1", "42"},
      {"remove_volume", R"({"name":"data","force":false})", "DELETE /v1.45/volumes/data?force=false HTTP/1.1", "null"},
      {"prune_volumes", "{}", "POST /v1.45/volumes/prune HTTP/1.1", "42"},
      // Ids and names that could name another endpoint stay one segment.
      {"start_container", R"({"id":"../../images/x"})", "POST /v1.45/containers/..%2F..%2Fimages%2Fx/start HTTP/1.1",
       "null"},
      {"start_container", R"({"id":".."})", "POST /v1.45/containers/%2E%2E/start HTTP/1.1", "null"},
      {"restart_container", R"({"id":"a?b#c"})", "POST /v1.45/containers/a%3Fb%23c/restart HTTP/1.1", "null"},
      {"remove_container", R"({"id":"50% off","force":false})",
       "DELETE /v1.45/containers/50%25%20off?v=true&force=false&link=false HTTP/1.1", "null"},
      {"remove_image", R"({"id":"app/web:1","force":false})",
       "DELETE /v1.45/images/app%2Fweb%3A1?force=false&noprune=false HTTP/1.1", "null"},
      {"remove_volume", R"({"name":"caf\u00e9 /x","force":true})",
       "DELETE /v1.45/volumes/caf%C3%A9%20%2Fx?force=true HTTP/1.1", "null"},
  };
  // Counts the requests seen so far. Each command must add exactly one request line, and the last
  // one must be its own.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto out = call(c.command, c.args);
    EXPECT_TRUE(out.ok) << out.json;
    EXPECT_EQ(out.json, c.reply);
    auto lines = engine->request_lines();
    // ASSERT rather than EXPECT, so that an extra or missing request stops the loop before later
    // cases compare the wrong line.
    ASSERT_EQ(lines.size(), seen + 1);
    EXPECT_EQ(lines.back(), c.request_line);
    seen = lines.size();
  }
  // Every request asks to close its connection and sends no body.
  for (const auto& r : engine->requests()) {
    // Closing per request means each command gets its own connection, which the open-connection
    // counts in the stop tests rely on.
    EXPECT_NE(r.head.find("Connection: close\r\n"), std::string::npos);
    EXPECT_EQ(r.head.find("Content-Length"), std::string::npos);
  }
}

TEST_F(FakeEngineTest, ListRequests) {
  // Volume listing answers with an object and the others with a list. The command still replies
  // "[]" for volumes, so the object's missing list reads as empty.
  serve([](const SeenRequest& r) {
    if (r.request_line.find("/volumes") != std::string::npos) return Script{{Step{http_response(200, "{}")}}};
    return Script{{Step{http_response(200, "[]")}}};
  });
  EXPECT_EQ(call("list_containers").json, "[]");
  EXPECT_EQ(call("list_images").json, "[]");
  EXPECT_EQ(call("list_volumes").json, "[]");
  // The list commands ask for all containers without sizes, only top-level images without digests,
  // and volumes with no query at all.
  EXPECT_EQ(engine->request_lines(),
            (std::vector<std::string>{"GET /v1.45/containers/json?all=true&size=false&filters=%7B%7D HTTP/1.1",
                                      "GET /v1.45/images/json?all=false&filters=%7B%7D&digests=false HTTP/1.1",
                                      "GET /v1.45/volumes HTTP/1.1"}));
}

// A body of known length is read straight into place: whatever part came with the head, then the
// rest as it trickles in, over more reads than one buffer holds.
TEST_F(FakeEngineTest, ListWhoseBodyArrivesInPieces) {
  // 2000 records of a few hundred bytes each: over 200000 bytes, several times one read, so the
  // body cannot arrive in a single read.
  std::string body = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) body += ',';
    body += R"({"Id":"c)" + std::to_string(i) + R"(","Names":["/web-)" + std::to_string(i) +
            R"("],"Image":"nginx","State":"running","Status":"Up","Ports":[{"PrivatePort":80,"Type":"tcp"}],)"
            R"("Created":1,"Labels":{"k":"v"},"HostConfig":{"NetworkMode":"default"}})";
  }
  body += ']';
  ASSERT_GT(body.size(), 200000u);
  // The expected reply comes from the same conversion fed the whole body at once. Each script must
  // give the same text, whatever way the bytes were split.
  auto expected = container_list_reply_full(body);
  ASSERT_TRUE(expected) << expected.error().text;
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  // Three deliveries: head and body in one write; the head alone, then one byte, then the rest;
  // part of the body with the head, then 1 byte at offset 70000, 100000 bytes from 70001, and the
  // rest from 170001.
  const Script scripts[] = {
      {{Step{head + body}}},
      {{Step{head}, Step{body.substr(0, 1), 20ms}, Step{body.substr(1), 20ms}}},
      {{Step{head + body.substr(0, 70000)}, Step{body.substr(70000, 1), 20ms}, Step{body.substr(70001, 100000), 20ms},
        Step{body.substr(170001), 20ms}}},
  };
  for (std::size_t i = 0; i < std::size(scripts); ++i) {
    SCOPED_TRACE(i);
    // The script is copied into the handler so it outlives this loop iteration. serve() replaces
    // the engine each time, so each script gets a fresh engine.
    serve([script = scripts[i]](const SeenRequest&) { return script; });
    auto out = call("list_containers");
    ASSERT_TRUE(out.ok) << out.json;
    EXPECT_EQ(out.json, *expected);
  }
}

TEST_F(FakeEngineTest, BadArgumentsNeverReachTheEngine) {
  // Any request that did get through would be answered with 204 and recorded; the final check
  // below requires there to be none.
  serve_always(http_response(204, ""));
  struct Case {
    const char* command;
    const char* args;
    std::string rejection;
  };
  // out.json holds the rejection as a JSON string, so each expected message is JSON-encoded before
  // comparing.
  auto text = [](std::string s) { return json::Json(s).dump(); };
  // Rejections name the offending key and the command. They cover a missing key, a wrong type, a
  // fraction where an integer is needed, a value too large for i64, and a null where a boolean is
  // needed. Any one bad key is enough, however valid the others are.
  const Case cases[] = {
      {"start_container", "{}",
       text("invalid args `id` for command `start_container`: command start_container missing required key id")},
      {"start_container", R"({"id":5})",
       text("invalid args `id` for command `start_container`: invalid type: integer `5`, expected a string")},
      {"stop_container", R"({"id":"a","timeoutSeconds":1.5})",
       text("invalid args `timeoutSeconds` for command `stop_container`: invalid type: floating point `1.5`, expected "
            "i64")},
      {"stop_container", R"({"id":"a","timeoutSeconds":18446744073709551615})",
       text("invalid args `timeoutSeconds` for command `stop_container`: invalid value: integer "
            "`18446744073709551615`, expected i64")},
      {"remove_container", R"({"id":"a","force":null})",
       text("invalid args `force` for command `remove_container`: invalid type: null, expected a boolean")},
      {"remove_container", R"({"force":true})",
       text("invalid args `id` for command `remove_container`: command remove_container missing required key id")},
      {"remove_image", R"({"id":"a"})",
       text("invalid args `force` for command `remove_image`: command remove_image missing required key force")},
      {"prune_images", "{}",
       text("invalid args `includeUnused` for command `prune_images`: command prune_images missing required key "
            "includeUnused")},
      {"remove_volume", R"({"force":false})",
       text("invalid args `name` for command `remove_volume`: command remove_volume missing required key name")},
      {"stream_logs", "{}",
       text("invalid args `id` for command `stream_logs`: command stream_logs missing required key id")},
      {"stop_log_stream", R"({"id":[]})",
       text("invalid args `id` for command `stop_log_stream`: invalid type: sequence, expected a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    auto out = call(c.command, c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.json, c.rejection);
  }
  // No argument error opens a connection: arguments are checked before the engine is reached.
  EXPECT_TRUE(engine->request_lines().empty());
}

TEST_F(FakeEngineTest, RefusalsAndBrokenAnswers) {
  struct Case {
    const char* name;
    Script script;
    std::string message;  // the rejection's message; empty: only checked to be a Docker error
  };
  // Every failure is a "Docker" kind. An error status carries the engine's message, or the raw
  // body when it has none, or nothing when the body is empty. Truncated bodies, fixed-length or
  // chunked, report a partial message. Records with a missing field or an unknown enumeration
  // value fail to deserialize. A connection closed with no bytes ends the stream.
  const Case cases[] = {
      {"engine message",
       {{Step{http_response(404, R"({"message":"No such container: abc"})")}}},
       "Docker API error: Docker responded with status code 404: No such container: abc"},
      {"error body without message",
       {{Step{http_response(500, R"({"cause":"disk"})")}}},
       R"(Docker API error: Docker responded with status code 500: {"cause":"disk"})"},
      {"empty error body",
       {{Step{http_response(409, "")}}},
       "Docker API error: Docker responded with status code 409: "},
      {"body stops halfway",
       {{Step{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n[{\"Id\":"}}},
       "Docker API error: read body: partial message"},
      {"chunked body stops halfway",
       {{Step{chunked_head() + chunk("[{\"Id\":\"a\"}")}}},
       "Docker API error: read body: partial message"},
      {"records missing members",
       {{Step{http_response(200, R"([{"Ports":[{"Type":"tcp"}]}])")}}},
       "Docker API error: Failed to deserialize JSON: missing field `PrivatePort`"},
      {"port type outside its enumeration",
       {{Step{http_response(200, R"([{"Ports":[{"PrivatePort":1,"Type":"quic"}]}])")}}},
       "Docker API error: Failed to deserialize JSON: unknown variant `quic`, expected one of ``, `tcp`, `udp`, "
       "`sctp`"},
      {"closed before any answer", {{}}, "Docker API error: read response: end of stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine per case, replaying that case's script for each connection.
    serve([script = c.script](const SeenRequest&) { return script; });
    auto out = call("list_containers");
    EXPECT_FALSE(out.ok);
    auto j = json::Json::parse(out.json);
    EXPECT_EQ(j["kind"], "Docker");
    EXPECT_EQ(j["message"], c.message);
  }
  // Text that is not JSON: the reader's message alone, for a refusal and for a success alike.
  for (int status : {200, 502}) {
    SCOPED_TRACE(status);
    // A non-JSON body yields the JSON parser's own message whether the status was 200 or 502, so
    // HTML from a proxy is not mistaken for a Docker status message.
    serve_always(http_response(status, "<html>bad gateway</html>", "text/html"));
    auto j = json::Json::parse(call("list_containers").json);
    std::string message = j["message"];
    EXPECT_TRUE(message.starts_with("Docker API error: parse error at line 1, column 1")) << message;
  }
}

// An interim head ("100 Continue", "103 Early Hints") before the engine's answer is passed over.
TEST_F(FakeEngineTest, InterimHeadsArePassedOver) {
  // Interim heads have no body. The second carries a header to show that headers inside an interim
  // head are skipped too.
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n";
  struct Case {
    const char* name;
    std::string answer;
    std::string reply;
  };
  // Interim heads are skipped however many come, whether a success or a refusal follows. An
  // interim head cut off before its blank line ends as a partial message.
  const Case cases[] = {
      {"100 Continue", cont + http_response(200, "[]"), "ok []"},
      {"several interim heads", cont + hints + cont + http_response(200, "[]"), "ok []"},
      {"interim head before a refusal", cont + http_response(404, R"({"message":"gone"})"),
       R"(rejected {"kind":"Docker","message":"Docker API error: Docker responded with status code 404: gone"})"},
      {"interim head cut short", "HTTP/1.1 100 Continue\r\n",
       R"(rejected {"kind":"Docker","message":"Docker API error: read response: partial message"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_always(c.answer);
    auto out = call("list_containers");
    // Prefixing ok or rejected checks success and text in one comparison.
    EXPECT_EQ((out.ok ? "ok " : "rejected ") + out.json, c.reply);
  }
  // The same before a stream's head.
  serve_always(cont + chunked_head(200, "application/vnd.docker.raw-stream") + chunk("line\n") + last_chunk());
  auto app = std::make_shared<RecordingApp>();
  call("stream_logs", R"({"id":"c9"})", app);
  // wait_until returns false if the predicate never holds within its default limit, and the ASSERT
  // then stops the test.
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return closed(ev, "c9"); }));
  EXPECT_EQ(payloads(app->events(), "logs:c9"), std::vector<std::string>{"line\n"});
}

TEST_F(FakeEngineTest, VolumeScopeOutsideItsEnumeration) {
  // Every field is well formed except the scope. "swarm" is not one of the values listed in the
  // expected error, so the whole list is rejected.
  serve_always(http_response(
      200,
      R"({"Volumes":[{"Name":"a","Driver":"local","Mountpoint":"/m","Labels":null,"Options":null,"Scope":"swarm"}]})"));
  auto j = json::Json::parse(call("list_volumes").json);
  EXPECT_EQ(
      j["message"],
      "Docker API error: Failed to deserialize JSON: unknown variant `swarm`, expected one of ``, `local`, `global`");
}

TEST_F(FakeEngineTest, HeadThatNeverComes) {
  // An empty script with the hang flag: the engine accepts the connection, sends nothing and keeps
  // it open, so only the client's own limit can end the wait.
  serve([](const SeenRequest&) { return Script{{}, true}; });
  auto c = connect();
  ASSERT_TRUE(c);
  // head_limit bounds only the wait for the response head. 300ms keeps the test short, and the 5s
  // bound below confirms the limit fired rather than some longer timeout.
  c->head_limit = 300ms;
  auto start = std::chrono::steady_clock::now();
  Request ping{"GET", "/_ping"};
  auto r = run_sync(fetch(*c, ping));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Timeout error");
  EXPECT_EQ(r.error().kind, ClientError::Kind::timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The body is not bounded: a head in time and a slow body still succeed.
  serve([](const SeenRequest&) {
    // The head and one body byte arrive at once; the second byte comes 700ms later, past
    // head_limit. The success shows the limit stops applying once the head is in.
    return Script{{Step{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nO"}, Step{"K", 700ms}}};
  });
  // A new connection is needed, since the previous engine was replaced by serve() and its
  // connection is gone.
  c = connect();
  c->head_limit = 300ms;
  r = run_sync(fetch(*c, ping));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*r, "OK");
}

TEST_F(FakeEngineTest, SystemDfGivesUpAfterTenSeconds) {
  // The whole answer is held back 11s. The command's own 10s limit must end it, so the elapsed
  // time is checked to lie between 9.5s and 12s.
  serve([](const SeenRequest&) { return Script{{Step{http_response(200, "{}"), 11s}}}; });
  auto start = std::chrono::steady_clock::now();
  auto out = call("system_df");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.json, R"({"kind":"Other","message":"Unexpected: docker system df timed out after 10s"})");
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 12s);
}

TEST_F(FakeEngineTest, SystemDfSlowButInTime) {
  // The head comes at once and the body late: the limit covers both.
  serve([](const SeenRequest&) {
    // The body's last byte arrives 300ms after the head, well within the 10s limit that covers
    // head and body together.
    return Script{{Step{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{"}, Step{"}", 300ms}}};
  });
  auto out = call("system_df");
  EXPECT_TRUE(out.ok) << out.json;
  EXPECT_EQ(engine->request_lines(), std::vector<std::string>{"GET /v1.45/system/df HTTP/1.1"});
}

TEST_F(FakeEngineTest, VersionWithoutArch) {
  // The engine's answer has no Arch field. The reply carries it as an empty string rather than
  // rejecting the answer.
  serve_always(http_response(200, R"({"Version":"27.0.1","ApiVersion":"1.45","Os":"linux","Components":[]})"));
  EXPECT_EQ(call("docker_version").json, R"({"version":"27.0.1","api_version":"1.45","os":"linux","arch":""})");
  EXPECT_EQ(engine->request_lines(), std::vector<std::string>{"GET /v1.45/version HTTP/1.1"});
}

TEST_F(FakeEngineTest, NoEngineAtAll) {
  // Nothing was served, so no socket file exists at the path connect() looks for.
  auto out = call("list_images");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(json::Json::parse(out.json)["kind"], "SocketNotFound");
  // Ping reports absence as false instead of an error.
  EXPECT_EQ(call("docker_ping").json, "false");
  auto app = std::make_shared<RecordingApp>();
  EXPECT_EQ(json::Json::parse(call("stream_logs", R"({"id":"abc"})", app).json)["kind"], "SocketNotFound");
  // Stopping a stream that was never started is not an error, and it leaves no entry behind.
  EXPECT_EQ(call("stop_log_stream", R"({"id":"abc"})").json, "null");
  EXPECT_FALSE(state::STREAMS().find("abc"));
}

// ---- log streams ---------------------------------------------------------------------------------

TEST_F(FakeEngineTest, LogFramesWithoutContentTypeAndCutAcrossReads) {
  // The first frame is 8 + 25 = 33 bytes and the second ends at 66. Reads of 5 bytes (inside the
  // first head), bytes 5 to 30 (still inside the first payload), then 30 to 66 mean no frame is
  // whole until the third read, which completes both.
  const std::string body = frame(1, "2024-01-01T00:00:00Z one\n") + frame(2, "2024-01-01T00:00:01Z two\n");
  serve([body](const SeenRequest&) {
    // The empty content type checks that frames are detected without the multiplexed-stream type.
    return Script{{Step{chunked_head(200, "")}, Step{chunk(body.substr(0, 5))}, Step{chunk(body.substr(5, 25)), 50ms},
                   Step{chunk(body.substr(30)), 50ms}, Step{last_chunk()}}};
  });
  auto app = std::make_shared<RecordingApp>();
  EXPECT_EQ(call("stream_logs", R"({"id":"c1"})", app).json, "null");
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return closed(ev, "c1"); }));
  // The last read completes both frames: one item.
  EXPECT_EQ(payloads(app->events(), "logs:c1"),
            (std::vector<std::string>{"2024-01-01T00:00:00Z one\n2024-01-01T00:00:01Z two\n"}));
  // Exactly one ":closed" event, with a null payload, after the last chunk.
  EXPECT_EQ(payloads(app->events(), "logs:c1:closed"), std::vector<std::string>{"null"});
  // Logs are followed with both streams, timestamps and the last 500 lines; since and until are
  // zero.
  EXPECT_EQ(
      engine->request_lines(),
      std::vector<std::string>{"GET /v1.45/containers/c1/logs?follow=true&stdout=true&stderr=true&since=0&until=0&"
                               "timestamps=true&tail=500 HTTP/1.1"});
  // The entry goes right after ":closed" is sent.
  for (int i = 0; i < 100 && state::STREAMS().find("c1"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(state::STREAMS().find("c1")) << "the task removes its own entry";
}

// A flooding container: the engine's chunks, one frame each, reach the program many to a read, and
// the frames of one read go out as one item, joined only after a line's end.
TEST_F(FakeEngineTest, LogChunksReadTogetherArriveWholeAndInOrder) {
  struct Case {
    const char* name;
    bool end_with_them;
  };
  // Once with the closing chunk in the same write as the frames, and once with it arriving 50ms
  // later on its own; both must flush every line before ":closed".
  for (const Case& c : {Case{"the end in the same write", true}, Case{"the end in a write of its own", false}}) {
    SCOPED_TRACE(c.name);
    std::string text;
    std::string chunks;
    // Each line is its own frame inside its own chunk, so a read holds many chunks, and frames can
    // be cut at chunk or read edges.
    for (int i = 0; i < 3000; ++i) {
      std::string line = "2024-01-01T00:00:00Z " + std::to_string(i) + "\n";
      text += line;
      chunks += chunk(frame(1, line));
    }
    Script script{{Step{chunked_head(200, "application/vnd.docker.multiplexed-stream") + chunks +
                        (c.end_with_them ? last_chunk() : "")}}};
    // With the end held back, the last read of frames carries no end marker, so those frames must
    // go out without waiting for the stream to end.
    if (!c.end_with_them) script.steps.push_back(Step{last_chunk(), 50ms});
    serve([script](const SeenRequest&) { return script; });
    auto app = std::make_shared<RecordingApp>();
    call("stream_logs", R"({"id":"c8"})", app);
    ASSERT_TRUE(app->wait_until([](const auto& ev) { return closed(ev, "c8"); }));
    auto items = payloads(app->events(), "logs:c8");
    std::string joined;
    for (const auto& item : items) {
      EXPECT_EQ(item.back(), '\n') << "an item ends at a line's end";
      joined += item;
    }
    // Joined in order, the items rebuild every line exactly once, so no frame is lost, repeated or
    // reordered.
    EXPECT_EQ(joined, text);
    // 3,000 frames in 64 KiB reads: a few items, not one a line.
    EXPECT_LE(items.size(), 10u);
    EXPECT_EQ(payloads(app->events(), "logs:c8:closed"), std::vector<std::string>{"null"});
  }
}

// A frame that ends inside a line is never joined with what follows it: the page splits each item
// at its line ends, and the pieces of a long line stay apart as they were written.
TEST_F(FakeEngineTest, LogFramesAreJoinedOnlyAfterALineEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::vector<std::string> items;
  };
  // Frames ending in a line end are joined into one item. A frame ending inside a line closes its
  // item, so "a", "b", then "c\nd\n" stay three items. A final frame without an end still goes
  // out. Carriage returns count as part of the text.
  const Case cases[] = {
      {"lines", {"a\n", "b\n", "c\n"}, {"a\nb\nc\n"}},
      {"a line in pieces", {"a", "b", "c\n", "d\n"}, {"a", "b", "c\nd\n"}},
      {"lines, then one without an end", {"a\n", "b\n", "c"}, {"a\nb\nc"}},
      {"line ends of a terminal", {"a\r\n", "b\r\n", "c\r"}, {"a\r\nb\r\nc\r"}},
      {"a character across two frames", {"\xc3", "\xa9\n", "x\n"}, {"\xef\xbf\xbd", "\xef\xbf\xbd\nx\n"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body;
    for (const auto& f : c.frames) body += frame(1, f);
    serve_always(chunked_head(200, "application/vnd.docker.multiplexed-stream") + chunk(body) + last_chunk());
    // Each case gets its own id, so a late event or entry from one case cannot satisfy the next
    // case's wait.
    std::string id = "j" + std::to_string(n++);
    auto app = std::make_shared<RecordingApp>();
    call("stream_logs", R"({"id":")" + id + R"("})", app);
    ASSERT_TRUE(app->wait_until([&](const auto& ev) { return closed(ev, id); }));
    EXPECT_EQ(payloads(app->events(), "logs:" + id), c.items);
  }
}

TEST_F(FakeEngineTest, LogOfAnUnknownContainer) {
  // The engine refuses the log request itself, before any stream begins.
  serve_always(http_response(404, R"({"message":"No such container: nope"})"));
  auto app = std::make_shared<RecordingApp>();
  // stream_logs still replies null: the refusal comes to the page as events, not as the command's
  // result.
  EXPECT_EQ(call("stream_logs", R"({"id":"nope"})", app).json, "null");
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return closed(ev, "nope"); }));
  auto events = app->events();
  // Exactly two events: the error as a log item, then ":closed". No other item appears before or
  // after.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "logs:nope");
  EXPECT_EQ(json::Json::parse(events[0].payload),
            "[log stream error] Docker responded with status code 404: No such container: nope");
  EXPECT_EQ(events[1].event, "logs:nope:closed");
  EXPECT_EQ(events[1].payload, "null");
}

TEST_F(FakeEngineTest, LogConnectionBreaks) {
  // One chunk and then the connection closes, with no final chunk. The text already read is sent
  // before the error item that reports the break.
  serve_always(chunked_head(200, "application/vnd.docker.raw-stream") + chunk("tty text\r\n"));
  auto app = std::make_shared<RecordingApp>();
  call("stream_logs", R"({"id":"c2"})", app);
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return closed(ev, "c2"); }));
  EXPECT_EQ(payloads(app->events(), "logs:c2"),
            (std::vector<std::string>{"tty text\r\n", "[log stream error] read body: partial message"}));
}

TEST_F(FakeEngineTest, StopDropsTheNextItemAndCloses) {
  serve([](const SeenRequest&) {
    // The first line arrives at once. Then 100 empty steps of 20ms, about two seconds, hold the
    // second line until the stop has surely taken effect.
    Script s{{Step{chunked_head(200, "application/vnd.docker.multiplexed-stream") + chunk(frame(1, "first\n"))}}};
    // The second line comes once the test has stopped the stream.
    for (int i = 0; i < 100; ++i) s.steps.push_back(Step{"", 20ms});
    s.steps.push_back(Step{chunk(frame(1, "after stop\n"))});
    // hang keeps the connection open after the script, so the stream can end only through the
    // stop.
    s.hang = true;
    return s;
  });
  auto app = std::make_shared<RecordingApp>();
  call("stream_logs", R"({"id":"c3"})", app);
  // Waits for the first item, so the stop comes while the task is waiting on the engine.
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return !ev.empty(); }));
  EXPECT_EQ(call("stop_log_stream", R"({"id":"c3"})").json, "null");
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return closed(ev, "c3"); }));
  // The line sent after the stop never reaches the page.
  EXPECT_EQ(payloads(app->events(), "logs:c3"), std::vector<std::string>{"first\n"});
  for (int i = 0; i < 100 && state::STREAMS().find("c3"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(state::STREAMS().find("c3"));
}

TEST_F(FakeEngineTest, NewerStreamOfTheSameIdWins) {
  // Counts connections, so each stream's lines name which connection they came from.
  std::atomic<int> connection{0};
  serve([&connection](const SeenRequest&) {
    int n = ++connection;
    Script s{{Step{chunked_head(200, "application/vnd.docker.multiplexed-stream") +
                   chunk(frame(1, "conn" + std::to_string(n) + " a\n"))}}};
    // The second line of each connection comes 800ms later, leaving time for the replacing call to
    // happen between the two lines of the first connection.
    s.steps.push_back(Step{chunk(frame(1, "conn" + std::to_string(n) + " b\n")), 800ms});
    s.hang = true;
    return s;
  });
  auto app = std::make_shared<RecordingApp>();
  call("stream_logs", R"({"id":"c4"})", app);
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return ev.size() >= 1; }));
  // The entry holds a flag: set means the task should stop. Its identity tells the two streams
  // apart.
  auto old_flag = state::STREAMS().find("c4");
  call("stream_logs", R"({"id":"c4"})", app);
  // Starting a second stream for the same id sets the old stream's flag before replacing its
  // entry.
  EXPECT_TRUE(old_flag->load());
  auto new_flag = state::STREAMS().find("c4");
  EXPECT_NE(new_flag, old_flag);
  // The old task ends at its next item without sending it; the new one goes on.
  ASSERT_TRUE(app->wait_until([](const auto& ev) {
    auto p = payloads(ev, "logs:c4");
    return std::find(p.begin(), p.end(), "conn2 b\n") != p.end() && closed(ev, "c4");
  }));
  auto p = payloads(app->events(), "logs:c4");
  EXPECT_EQ(std::count(p.begin(), p.end(), "conn1 b\n"), 0);
  // The old task ends after the new entry exists, so its cleanup must leave the entry alone when
  // it is not its own.
  EXPECT_EQ(state::STREAMS().find("c4"), new_flag) << "the old task must not remove the newer entry";
  call("stop_log_stream", R"({"id":"c4"})");
  EXPECT_TRUE(new_flag->load());
}

// A stop ends the stream at once, whatever the engine does: the waiting read is given up, the
// connection closed, ":closed" sent; nothing waits for the container's next line.
TEST_F(FakeEngineTest, AStopEndsAQuietStreamAtOnce) {
  const std::string quiet = chunked_head(200, "application/vnd.docker.raw-stream") + chunk("hello\n");
  serve([&](const SeenRequest& r) {
    // The container "mute" gets no head at all. The others get a head and one line; all
    // connections are then held open by the hang flag.
    if (r.request_line.find("/containers/mute/") != std::string::npos) return Script{{}, true};  // no head
    return Script{{Step{quiet}}, true};
  });
  // Counts ":closed" events for one id. Exactly one is required: a stop must not close a stream
  // twice.
  auto count_closed = [](const std::vector<Emitted>& ev, const std::string& id) {
    return std::count_if(ev.begin(), ev.end(), [&](const auto& e) { return e.event == "logs:" + id + ":closed"; });
  };
  // Polls up to about a second for the engine's open connection count to reach n, then returns the
  // count as it stands.
  auto wait_connections = [&](std::size_t n) {
    for (int i = 0; i < 100 && engine->open_connections() != n; ++i) std::this_thread::sleep_for(10ms);
    return engine->open_connections();
  };
  struct Case {
    const char* name;
    std::vector<std::string> ids;  // followed, each until its first line (or its request) arrived
    std::function<void()> stop;
  };
  // Three ways to stop: by id while the body is silent, by id while the head is still awaited, and
  // all streams at once, including one with no head.
  const Case cases[] = {
      {"stop_log_stream, the body silent", {"q1"}, [this] { call("stop_log_stream", R"({"id":"q1"})"); }},
      {"stop_log_stream, the head never comes", {"mute"}, [this] { call("stop_log_stream", R"({"id":"mute"})"); }},
      {"every stream at once", {"q2", "q3", "mute"}, [] { stop_all_log_streams(); }},
  };
  {
    // The worker pool and its reactor hold descriptors of their own from their first use on.
    auto app = std::make_shared<RecordingApp>();
    // This warm-up stream makes the worker pool and reactor take their descriptors now, so the
    // baseline counts taken in each case below include them.
    call("stream_logs", R"({"id":"q0"})", app);
    ASSERT_TRUE(app->wait_until([](const auto& ev) { return !ev.empty(); }));
    call("stop_log_stream", R"({"id":"q0"})");
    ASSERT_TRUE(app->wait_until([&](const auto& ev) { return count_closed(ev, "q0") == 1; }));
    wait_connections(0);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before any stream in this case opens, so any descriptor left open after the stop shows
    // as a difference.
    const std::size_t fds = open_fds();
    const std::size_t seen = engine->requests().size();
    auto app = std::make_shared<RecordingApp>();
    for (const auto& id : c.ids) ASSERT_EQ(call("stream_logs", R"({"id":")" + id + R"("})", app).json, "null");
    // Ready when the engine has every request and every stream except "mute" has sent its first
    // line; "mute" sends nothing before the stop.
    ASSERT_TRUE(app->wait_until([&](const auto& ev) {
      return engine->requests().size() == seen + c.ids.size() &&
             static_cast<std::size_t>(std::count_if(ev.begin(), ev.end(), [](const auto& e) {
               return e.event.find(":closed") == std::string::npos;
             })) == c.ids.size() - std::count(c.ids.begin(), c.ids.end(), "mute");
    }));
    // One open connection per followed id, each waiting on the engine.
    EXPECT_EQ(engine->open_connections(), c.ids.size());
    auto start = std::chrono::steady_clock::now();
    c.stop();
    ASSERT_TRUE(app->wait_until(
        [&](const auto& ev) {
          for (const auto& id : c.ids)
            if (count_closed(ev, id) != 1) return false;
          return true;
        },
        5s));
    // The stop must finish well under a second, not wait for the engine's next bytes, which never
    // come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(wait_connections(0), 0u) << "connections left open";
    for (const auto& id : c.ids) EXPECT_FALSE(state::STREAMS().find(id));
    // Descriptors may be released just after ":closed", so the count is polled for up to a second
    // before comparing.
    for (int i = 0; i < 100 && open_fds() != fds; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open_fds(), fds);
  }

  // A second stream_logs for a followed id replaces the old stream the same way.
  auto app = std::make_shared<RecordingApp>();
  // q4 gets the same quiet answer as q1: one line and then silence.
  call("stream_logs", R"({"id":"q4"})", app);
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return !ev.empty(); }));
  auto start = std::chrono::steady_clock::now();
  // Replacing the stream closes the old one. That ":closed" must arrive within a second even
  // though the old connection is silent.
  call("stream_logs", R"({"id":"q4"})", app);
  ASSERT_TRUE(app->wait_until([&](const auto& ev) { return count_closed(ev, "q4") == 1; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Each connection sends "hello\n" once, so two items mean the new stream is running.
  ASSERT_TRUE(app->wait_until([](const auto& ev) { return payloads(ev, "logs:q4").size() == 2; }));
  EXPECT_EQ(wait_connections(1), 1u) << "only the newer stream's connection";
  call("stop_log_stream", R"({"id":"q4"})");
  // The second ":closed" belongs to the new stream, ended by the explicit stop.
  ASSERT_TRUE(app->wait_until([&](const auto& ev) { return count_closed(ev, "q4") == 2; }, 5s));
  EXPECT_EQ(wait_connections(0), 0u);
}

TEST_F(FakeEngineTest, IdThatIsNoEventNameStillEnds) {
  // The stream ends on its own after one frame.
  serve_always(chunked_head(200, "application/vnd.docker.multiplexed-stream") + chunk(frame(1, "x\n")) + last_chunk());
  auto app = std::make_shared<RecordingApp>();
  // The id is accepted and the command replies null as for any other id.
  EXPECT_EQ(call("stream_logs", R"({"id":"a.b"})", app).json, "null");
  for (int i = 0; i < 100 && state::STREAMS().find("a.b"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(state::STREAMS().find("a.b"));
  // No event reaches the app for this id, yet the task still ends and removes its entry.
  EXPECT_TRUE(app->events().empty());
}

// ---- event relay ---------------------------------------------------------------------------------

TEST_F(FakeEngineTest, EventsCutAcrossChunksAndABadTypeEndsTheAttempt) {
  // A well-formed container event. The relayed copy keeps Type, Action, Actor, scope and the two
  // times, and drops "status" and "id".
  const std::string e1 =
      R"({"status":"create","id":"abc","Type":"container","Action":"create","Actor":{"ID":"abc","Attributes":{"name":"web"}},"scope":"local","time":1,"timeNano":10})";
  // Its Type is not one the relay accepts, so the attempt ends here and e3, though well formed, is
  // never sent.
  const std::string e2 = R"({"Type":"pod","Action":"x"})";
  const std::string e3 = R"({"Type":"volume","Action":"destroy"})";
  serve([&](const SeenRequest&) {
    std::string all = e1 + "\n" + e2 + "\n" + e3 + "\n";
    // The first chunk is cut 40 bytes in, inside e1, so the event must be assembled across two
    // chunks. hang means only the bad type can end the attempt, since the engine never closes the
    // connection.
    return Script{{Step{chunked_head()}, Step{chunk(all.substr(0, 40))}, Step{chunk(all.substr(40)), 30ms}}, true};
  });
  auto app = std::make_shared<RecordingApp>();
  // Runs a single attempt to its end; unlike spawn_event_listener it does not retry.
  run_sync(event_listener_attempt(app));
  auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "docker:event");
  EXPECT_EQ(
      events[0].payload,
      R"({"Type":"container","Action":"create","Actor":{"ID":"abc","Attributes":{"name":"web"}},"scope":"local","time":1,"timeNano":10})");
}

// Every attempt fails with 500. The time between the first and second request is the retry delay.
TEST_F(FakeEngineTest, ListenerRetriesEveryThreeSeconds) {
  serve_always(http_response(500, R"({"message":"boom"})"));
  auto app = std::make_shared<RecordingApp>();
  auto start = std::chrono::steady_clock::now();
  spawn_event_listener(app);
  // Waits up to 10s for a second request, so a missing retry fails the assertion below instead of
  // hanging.
  while (engine->request_lines().size() < 2 && std::chrono::steady_clock::now() - start < 10s)
    std::this_thread::sleep_for(20ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(engine->request_lines().size(), 2u);
  EXPECT_EQ(engine->request_lines()[0], "GET /v1.45/events HTTP/1.1");
  // Between 2.9s and 5s: the retry waits about three seconds, not less and not much more.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 5s);
  // A failed attempt sends no event to the app.
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace vindle::docker
