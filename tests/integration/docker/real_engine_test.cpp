// Every engine command against a real Docker Engine (Debian's dockerd), started once for this
// whole executable.
#include "command_table.hpp"
#include "docker/system.hpp"
#include "fixtures/docker/real_engine.hpp"
#include "fixtures/docker/support.hpp"
#include "state.hpp"
#include "support/paced_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace vindle::docker {
namespace {

using namespace vindle::docker_testing;
using namespace std::chrono_literals;

// Shared by every test in this executable: ENGINE stays null when the engine is unavailable or
// failed to start, and is owned by the environment, which deletes it in TearDown.
RealEngine* ENGINE = nullptr;
// A non-empty SKIP_REASON makes each test skip; a non-empty START_ERROR makes each test fail.
std::string SKIP_REASON;
std::string START_ERROR;

class EngineEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test. On success it points HOME at the engine's home and clears
  // DOCKER_HOST, so anything in this process that reads those variables sees the test engine's
  // setting rather than the user's.
  void SetUp() override {
    SKIP_REASON = RealEngine::unavailable();
    if (!SKIP_REASON.empty()) return;
    try {
      // A failed start throws; keeping its message turns a broken setup into failures rather than
      // silent skips.
      ENGINE = new RealEngine(std::string(VINDLE_SOURCE_DIR) + "/tests/fixtures/docker/version_proxy.py");
    } catch (const std::exception& e) {
      START_ERROR = e.what();
      return;
    }
    ::setenv("HOME", ENGINE->home().c_str(), 1);
    ::unsetenv("DOCKER_HOST");
  }
  void TearDown() override {
    delete ENGINE;
    ENGINE = nullptr;
  }
};
// Registered during static initialization, so gtest runs it before the first test; gtest takes
// ownership of the environment.
const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before ENGINE because a failed start also leaves ENGINE null, and the failure must
    // not turn into a skip.
    if (!START_ERROR.empty()) FAIL() << "the engine did not start: " << START_ERROR;
    if (!ENGINE) GTEST_SKIP() << SKIP_REASON;
  }

  // Finds the command row by name with a linear scan and runs its body synchronously with the
  // given app handle; an unknown name records a failure and returns a default Outcome.
  Outcome call(std::string_view name, const json::Json& args = json::Json::object(), shell::AppHandle app = nullptr) {
    for (const auto& row : docker_commands())
      if (row.name == name) return run_sync(row.body(std::move(app), args));
    ADD_FAILURE() << "no row " << name;
    return {};
  }
  // Expects success and parses the payload; commands that return nothing parse to JSON null, which
  // the tests compare with nullptr.
  json::Json ok(std::string_view name, const json::Json& args = json::Json::object()) {
    auto out = call(name, args);
    EXPECT_TRUE(out.ok) << name << ": " << out.json;
    return json::Json::parse(out.json);
  }
  // Failure payloads are JSON objects whose kind must be "Docker"; only their message is returned
  // for the caller to check.
  std::string rejection(std::string_view name, const json::Json& args) {
    auto out = call(name, args);
    EXPECT_FALSE(out.ok) << name << " succeeded";
    auto j = json::Json::parse(out.json);
    EXPECT_EQ(j["kind"], "Docker");
    return j["message"];
  }
  // Lists every container afresh on each call and returns null when the id is absent, which is how
  // the tests confirm a removal.
  json::Json container(const std::string& id) {
    for (auto& c : ok("list_containers"))
      if (c["id"] == id) return c;
    return nullptr;
  }
  // The docker CLI output comes back without a trailing newline, as the 64-character id checks
  // below rely on.
  static std::string docker(const std::string& args) { return ENGINE->docker(args); }
};

TEST_F(RealEngineTest, PingAndVersion) {
  EXPECT_EQ(call("docker_ping").json, "true");
  auto v = ok("docker_version");
  // Server version and architecture are checked against what the docker CLI reports from the same
  // engine.
  EXPECT_EQ(v["version"], docker("version --format '{{.Server.Version}}'"));
  EXPECT_EQ(v["api_version"], "1.41");
  EXPECT_EQ(v["os"], "linux");
  EXPECT_EQ(v["arch"], docker("version --format '{{.Server.Arch}}'"));
  // Checked on the raw text so that the key order, not just the values, is fixed.
  EXPECT_TRUE(call("docker_version").json.starts_with(R"({"version":)"));
}

TEST_F(RealEngineTest, ContainerLifeWithComposeLabels) {
  // Created but not started, so the first listing must show state "created" and no ports.
  std::string id = docker(std::string("create --name vindle-web --label com.docker.compose.project=demo "
                                      "--label com.docker.compose.service=web ") +
                          RealEngine::IMAGE + " sleep 1000");
  // docker create prints the full id, 64 hexadecimal characters.
  ASSERT_EQ(id.size(), 64u) << id;
  auto c = container(id);
  ASSERT_FALSE(c.is_null());
  EXPECT_EQ(c["name"], "vindle-web");
  EXPECT_EQ(c["image"], RealEngine::IMAGE);
  EXPECT_EQ(c["state"], "created");
  EXPECT_EQ(c["labels"]["com.docker.compose.project"], "demo");
  EXPECT_EQ(c["labels"]["com.docker.compose.service"], "web");
  EXPECT_EQ(c["ports"], json::Json::array());
  auto out = call("list_containers");
  // The raw text fixes the field order: id, then name, then image.
  EXPECT_NE(out.json.find(R"({"id":")" + id + R"(","name":"vindle-web","image":)"), std::string::npos);

  EXPECT_EQ(ok("start_container", {{"id", id}}), nullptr);
  EXPECT_EQ(container(id)["state"], "running");
  // Starting an already running container.
  EXPECT_EQ(ok("start_container", {{"id", id}}), nullptr) << "304 counts as success";

  // Without force the engine refuses to remove a running container with a 409, whose text is
  // passed on after the fixed prefix.
  auto running = rejection("remove_container", {{"id", id}, {"force", false}});
  EXPECT_TRUE(running.starts_with("Docker API error: Docker responded with status code 409: ")) << running;
  EXPECT_NE(running.find("running container"), std::string::npos) << running;

  EXPECT_EQ(ok("stop_container", {{"id", id}, {"timeoutSeconds", 1}}), nullptr);
  EXPECT_EQ(container(id)["state"], "exited");
  // A null timeout is accepted, and stopping an exited container also succeeds.
  EXPECT_EQ(ok("stop_container", {{"id", id}, {"timeoutSeconds", nullptr}}), nullptr) << "304 counts as success";

  EXPECT_EQ(ok("restart_container", {{"id", id}}), nullptr);
  EXPECT_EQ(container(id)["state"], "running");

  EXPECT_EQ(ok("remove_container", {{"id", id}, {"force", true}}), nullptr);
  EXPECT_TRUE(container(id).is_null());

  // An unknown id yields the engine's 404 message behind the same "Docker API error: " prefix for
  // each of these commands.
  for (const char* command : {"start_container", "restart_container"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(rejection(command, {{"id", "vindle-nope"}}),
              "Docker API error: Docker responded with status code 404: No such container: vindle-nope");
  }
  EXPECT_EQ(rejection("remove_container", {{"id", "vindle-nope"}, {"force", true}}),
            "Docker API error: Docker responded with status code 404: No such container: vindle-nope");
}

TEST_F(RealEngineTest, RemoveTakesAnonymousVolumesAlong) {
  std::string id = docker(std::string("create -v /scratch ") + RealEngine::IMAGE + " true");
  // The -v /scratch mount creates an anonymous volume; its generated name is read back so its fate
  // can be checked.
  std::string volume = docker("inspect --format '{{range .Mounts}}{{.Name}}{{end}}' " + id);
  ASSERT_FALSE(volume.empty());
  EXPECT_EQ(ok("remove_container", {{"id", id}, {"force", false}}), nullptr);
  int status = 0;
  // The status out-parameter is non-zero when volume inspect fails, meaning the volume no longer
  // exists.
  ENGINE->docker("volume inspect " + volume + " >/dev/null 2>&1", &status);
  EXPECT_NE(status, 0) << "the anonymous volume must go with its container";
}

// Collects the text of one followed log.
struct Followed {
  // Records every event the stream emits; id selects the "logs:<id>" chunks and the
  // "logs:<id>:closed" marker.
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::string id;

  // Joins the string payloads of the log chunks in the order they were recorded.
  std::string text() const {
    std::string all;
    for (const auto& e : app->events())
      if (e.event == "logs:" + id) all += json::Json::parse(e.payload).get<std::string>();
    return all;
  }
  // Splits on newline and drops any trailing text without one, so only complete lines are returned
  // even when a chunk ends mid-line.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::string all = text(), line;
    for (char ch : all) {
      if (ch == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += ch;
      }
    }
    return out;
  }
  bool closed() const {
    for (const auto& e : app->events())
      if (e.event == "logs:" + id + ":closed") return true;
    return false;
  }
  // Counted rather than tested for presence so that a second ":closed" can be caught.
  std::size_t closed_count() const {
    std::size_t n = 0;
    for (const auto& e : app->events()) n += e.event == "logs:" + id + ":closed";
    return n;
  }
};

TEST_F(RealEngineTest, LogTailFollowStopAndEnd) {
  // 600 lines of history, then a new line every 200 ms.
  std::string id = docker(std::string("run -d ") + RealEngine::IMAGE +
                          " sh -c 'i=1; while [ $i -le 600 ]; do echo history $i; i=$((i+1)); done; "
                          "i=1; while true; do echo live $i; i=$((i+1)); sleep 0.2; done'");
  ASSERT_EQ(id.size(), 64u) << id;
  // Waits up to ten seconds for the first live line, so all 600 history lines are written before
  // the stream opens.
  for (int i = 0; i < 100 && docker("logs " + id + " 2>&1 | grep -c live") == "0"; ++i)
    std::this_thread::sleep_for(100ms);

  Followed log{.id = id};
  // The command returns null at once; the lines arrive afterwards as events on log.app.
  EXPECT_EQ(call("stream_logs", {{"id", id}}, log.app).json, "null");
  ASSERT_TRUE(log.app->wait_until([&](const auto&) {
    auto lines = log.lines();
    // More than 502 lines with a live one last means the tail has been delivered and following has
    // begun.
    return !lines.empty() && lines.back().find("live") != std::string::npos && lines.size() > 502;
  }));
  auto lines = log.lines();
  // Each line starts with the engine's timestamp, fractional seconds and Z, followed by the
  // container's own text.
  const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z (history|live) \d+$)");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, stamped)) << line;
  // At most the last 500 lines came first: history from 101 on (later when live lines were in the tail).
  auto first = std::stoi(lines.front().substr(lines.front().rfind(' ') + 1));
  EXPECT_NE(lines.front().find(" history "), std::string::npos) << lines.front();
  EXPECT_GE(first, 101);
  EXPECT_LT(first, 200);
  for (std::size_t i = 0; i + 1 < lines.size() && i < 400; ++i)
    EXPECT_NE(lines[i].find(" history " + std::to_string(first + static_cast<int>(i))), std::string::npos) << lines[i];

  // Stopping returns null immediately; the stream then ends asynchronously and emits ":closed".
  EXPECT_EQ(call("stop_log_stream", {{"id", id}}).json, "null");
  ASSERT_TRUE(log.app->wait_until([&](const auto&) { return log.closed(); }, 10s));
  auto at_stop = log.text();
  // 600 ms covers three live lines, so any chunk sent after the stop would show up here.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(log.text(), at_stop) << "no chunk after the stop";
  EXPECT_EQ(log.closed_count(), 1u);
  // After it closes, the stream's entry is gone from the registry, which lets the same id be
  // followed again below.
  EXPECT_FALSE(state::STREAMS().find(id));

  // A container that stops ends its log with its last lines and one ":closed".
  Followed again{.id = id};
  call("stream_logs", {{"id", id}}, again.app);
  ASSERT_TRUE(again.app->wait_until([&](const auto&) { return again.lines().size() > 500; }));
  // Killing the container ends the stream from the engine's side rather than through
  // stop_log_stream.
  docker("stop -t 0 " + id);
  ASSERT_TRUE(again.app->wait_until([&](const auto&) { return again.closed(); }, 20s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(again.closed_count(), 1u);
  // An engine-side end is a normal close, not an error chunk.
  EXPECT_EQ(again.text().find("[log stream error]"), std::string::npos) << again.text().substr(0, 200);
  EXPECT_FALSE(state::STREAMS().find(id));
  docker("rm -f " + id);
}

// A container that writes one line and then nothing: each stop ends its stream at once, and a
// hundred follow-and-stop rounds leave no descriptor behind.
TEST_F(RealEngineTest, StopsOfAQuietContainerEndAtOnce) {
  // exec sleep keeps the container alive with no further output, so a stop cannot be ended by new
  // data arriving.
  std::string id = docker(std::string("run -d ") + RealEngine::IMAGE + " sh -c 'echo ready; exec sleep 100000'");
  ASSERT_EQ(id.size(), 64u) << id;
  // Waits up to ten seconds for "ready" so every round sees at least one line.
  for (int i = 0; i < 100 && docker("logs " + id).empty(); ++i) std::this_thread::sleep_for(100ms);
  // Baseline descriptor count, taken before any round opens a stream.
  const std::size_t fds = open_fds();
  std::chrono::steady_clock::duration slowest{};
  for (int round = 0; round < 100; ++round) {
    Followed log{.id = id};
    ASSERT_EQ(call("stream_logs", {{"id", id}}, log.app).json, "null");
    // Waiting for the first line makes sure the stream is established before it is stopped.
    ASSERT_TRUE(log.app->wait_until([&](const auto&) { return !log.lines().empty(); })) << "round " << round;
    auto start = std::chrono::steady_clock::now();
    call("stop_log_stream", {{"id", id}});
    ASSERT_TRUE(log.app->wait_until([&](const auto&) { return log.closed(); }, 10s)) << "round " << round;
    // Only the slowest of the 100 stops is kept; one stop of a second or more fails the test.
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    EXPECT_EQ(log.closed_count(), 1u);
  }
  EXPECT_LT(slowest, 1s) << "a stop waited for the container";
  // Polls up to two seconds, since descriptors may be closed slightly after ":closed" is seen.
  for (int i = 0; i < 100 && open_fds() != fds; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(open_fds(), fds) << "descriptors left behind";
  // The entry goes just after ":closed" is sent, on the stream's own strand.
  for (int i = 0; i < 100 && state::STREAMS().find(id); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(state::STREAMS().find(id));
  docker("rm -f " + id);
}

TEST_F(RealEngineTest, APageThatFallsBehindSlowsTheLogNotTheMemory) {
  // Twice the backlog's bound in bytes, at about 40 bytes a line with the engine's timestamps.
  constexpr int kLines = 400000;
  // Quiet until the stream is open, then everything at once.
  std::string id = docker(std::string("run -d ") + RealEngine::IMAGE + " sh -c 'sleep 2; seq 1 " +
                          std::to_string(kLines) + "; sleep 1000'");
  ASSERT_EQ(id.size(), 64u) << id;
  // A paced app delivers nothing until take is called, so emitted chunks pile up as waiting bytes.
  auto app = std::make_shared<testing_support::PacedApp>();
  EXPECT_EQ(call("stream_logs", {{"id", id}}, app).json, "null");

  // The page takes nothing: the task stops reading at the backlog's bound.
  std::size_t before = 0;
  // Loops, up to twenty seconds, until the waiting bytes reach the bound and then stay unchanged
  // across a 100 ms interval.
  for (int i = 0; i < 200 && (app->waiting_bytes() < shell::Backlog::MAX_BYTES || app->waiting_bytes() != before);
       ++i) {
    before = app->waiting_bytes();
    std::this_thread::sleep_for(100ms);
  }
  // Beyond the bound: at most the item of one piece read from the socket, quoted.
  const std::size_t bound = shell::Backlog::MAX_BYTES + 2 * 64 * 1024 + 1024;
  EXPECT_GE(app->waiting_bytes(), shell::Backlog::MAX_BYTES);
  EXPECT_LE(app->waiting_bytes(), bound);

  // Taken a little at a time, every line arrives once and in order.
  std::string all;
  std::size_t seen = 0;
  int count = 0;
  // Consumes items taken since index seen, counting newlines in the log chunks and appending their
  // text, and returns the running line count.
  auto lines = [&] {
    for (const auto& e : app->taken(seen)) {
      ++seen;
      if (e.name != "logs:" + id) continue;
      auto text = json::Json::parse(e.payload).get<std::string>();
      count += static_cast<int>(std::count(text.begin(), text.end(), '\n'));
      all += text;
    }
    return count;
  };
  // Four items every millisecond, for at most 20000 rounds, until all lines have been taken.
  for (int i = 0; i < 20000 && lines() < kLines; ++i) {
    app->take(4);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(app->peak_bytes(), bound);
  std::istringstream in(all);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    // Each line is "timestamp N": the text after the first space must equal the running count, so
    // 1 through 400000 each appear once and in order.
    ASSERT_EQ(line.substr(line.find(' ') + 1), std::to_string(n)) << line;
  }
  EXPECT_EQ(n, kLines);
  call("stop_log_stream", {{"id", id}});
  docker("rm -f " + id);
  // Drains in batches of 1000 until a take returns something, trying up to 100 times at 50 ms.
  for (int i = 0; i < 100 && app->take(1000) == 0; ++i) std::this_thread::sleep_for(50ms);
}

TEST_F(RealEngineTest, LogOfATtyContainerAndOfAnUnknownOne) {
  // With -t the container writes to a terminal, so the line ends in "\r\n"; the non-ASCII UTF-8
  // bytes must pass through unchanged.
  std::string id =
      docker(std::string("run -d -t ") + RealEngine::IMAGE + " sh -c 'echo caf\xc3\xa9 on a tty; sleep 1000'");
  for (int i = 0; i < 50 && docker("logs " + id).empty(); ++i) std::this_thread::sleep_for(100ms);
  Followed log{.id = id};
  call("stream_logs", {{"id", id}}, log.app);
  ASSERT_TRUE(log.app->wait_until([&](const auto&) {
    return log.text().find("caf\xc3\xa9 on a tty\r\n") != std::string::npos;
  })) << log.text();
  EXPECT_EQ(log.text()[0], '2') << "timestamps stay in the text";
  docker("rm -f " + id);
  // Removing the container ends its stream with ":closed".
  ASSERT_TRUE(log.app->wait_until([&](const auto&) { return log.closed(); }, 20s));

  Followed unknown{.id = "vindle-nope"};
  // An unknown id is not refused by the command itself: it returns null, and the 404 arrives as
  // one log chunk followed by ":closed".
  EXPECT_EQ(call("stream_logs", {{"id", "vindle-nope"}}, unknown.app).json, "null");
  ASSERT_TRUE(unknown.app->wait_until([&](const auto&) { return unknown.closed(); }));
  EXPECT_EQ(unknown.text(), "[log stream error] Docker responded with status code 404: No such container: vindle-nope");
}

TEST_F(RealEngineTest, ImagesListRemovePrune) {
  ENGINE->import_image("vindle-old:1");
  std::string old_id = docker("image inspect --format '{{.Id}}' vindle-old:1");
  ENGINE->import_image("vindle-old:1");  // the first one loses its tag and dangles
  ENGINE->import_image("vindle-unused:1");
  std::string unused_id = docker("image inspect --format '{{.Id}}' vindle-unused:1");
  // This container keeps RealEngine::IMAGE in use, which is why removing it without force gets a
  // 409 below.
  std::string user = docker(std::string("create ") + RealEngine::IMAGE + " true");

  auto images = ok("list_images");
  // Lists afresh on each call so removals and prunes show up.
  auto find = [&](const std::string& id) -> json::Json {
    for (auto& i : ok("list_images"))
      if (i["id"] == id) return i;
    return nullptr;
  };
  std::string bb_id = docker(std::string("image inspect --format '{{.Id}}' ") + RealEngine::IMAGE);
  auto bb = find(bb_id);
  ASSERT_FALSE(bb.is_null()) << images.dump();
  // The in-use image is tagged, has a positive size and is not dangling; the re-imported tag's
  // first image is dangling.
  EXPECT_EQ(bb["repo_tags"], json::Json::array({RealEngine::IMAGE}));
  EXPECT_EQ(bb["dangling"], false);
  EXPECT_GT(bb["size"].get<std::int64_t>(), 0);
  auto old = find(old_id);
  ASSERT_FALSE(old.is_null());
  EXPECT_EQ(old["dangling"], true);

  auto in_use = rejection("remove_image", {{"id", bb_id}, {"force", false}});
  EXPECT_TRUE(in_use.starts_with("Docker API error: Docker responded with status code 409: ")) << in_use;
  EXPECT_EQ(rejection("remove_image", {{"id", "vindle-nope:1"}, {"force", false}}),
            "Docker API error: Docker responded with status code 404: No such image: vindle-nope:1");

  // Dangling only: the unused tagged image stays.
  EXPECT_GE(ok("prune_images", {{"includeUnused", false}}).get<std::int64_t>(), 0);
  EXPECT_TRUE(find(old_id).is_null());
  EXPECT_FALSE(find(unused_id).is_null());
  // Unused as well: it goes, the image in use stays.
  // The layer is shared with the image in use, so the bytes reclaimed may well be 0.
  EXPECT_GE(ok("prune_images", {{"includeUnused", true}}).get<std::int64_t>(), 0);
  EXPECT_TRUE(find(unused_id).is_null());
  EXPECT_FALSE(find(bb_id).is_null());

  ENGINE->import_image("vindle-gone:1");
  std::string gone = docker("image inspect --format '{{.Id}}' vindle-gone:1");
  // An unused image removed with force returns null and drops out of the listing.
  EXPECT_EQ(ok("remove_image", {{"id", gone}, {"force", true}}), nullptr);
  EXPECT_TRUE(find(gone).is_null());
  docker("rm -f " + user);
}

TEST_F(RealEngineTest, VolumesListRemovePrune) {
  docker("volume create --label team=vindle vindle-data");
  docker("volume create vindle-loose");
  // Mounting vindle-data in a created container puts it in use, giving the 409 and the survival
  // through the prune.
  std::string user = docker(std::string("create -v vindle-data:/data ") + RealEngine::IMAGE + " true");
  json::Json data;
  for (auto& v : ok("list_volumes"))
    if (v["name"] == "vindle-data") data = v;
  ASSERT_FALSE(data.is_null());
  EXPECT_EQ(data["driver"], "local");
  EXPECT_EQ(data["scope"], "local");
  // Labels come back as an object of name to value.
  EXPECT_EQ(data["labels"], json::Json({{"team", "vindle"}}));
  EXPECT_TRUE(data["created_at"].is_string());
  EXPECT_EQ(data["mountpoint"], docker("volume inspect --format '{{.Mountpoint}}' vindle-data"));

  auto in_use = rejection("remove_volume", {{"name", "vindle-data"}, {"force", false}});
  EXPECT_TRUE(in_use.starts_with("Docker API error: Docker responded with status code 409: ")) << in_use;
  EXPECT_TRUE(rejection("remove_volume", {{"name", "vindle-nope"}, {"force", false}})
                  .starts_with("Docker API error: Docker responded with status code 404: "));

  // Called with no arguments; it returns the bytes reclaimed.
  EXPECT_GE(ok("prune_volumes").get<std::int64_t>(), 0);
  bool data_left = false;
  for (auto& v : ok("list_volumes")) data_left |= v["name"] == "vindle-data";
  EXPECT_TRUE(data_left) << "a volume in use survives the prune";

  docker("rm -f " + user);
  // Once its container is gone, the volume is removed without force.
  EXPECT_EQ(ok("remove_volume", {{"name", "vindle-data"}, {"force", false}}), nullptr);
  for (auto& v : ok("list_volumes")) EXPECT_NE(v["name"], "vindle-data");
}

TEST_F(RealEngineTest, DiskUsageMatchesTheEngine) {
  std::string a = docker(std::string("create ") + RealEngine::IMAGE + " true");
  docker("volume create vindle-df");
  auto text = call("system_df").json;
  // The regex fixes the exact key order; images_active, volumes_size and volumes_reclaimable may
  // be negative, the others may not.
  const std::regex order(
      R"(\{"layers_size":\d+,"images_total":\d+,"images_active":-?\d+,"images_size":\d+,)"
      R"("images_reclaimable":\d+,"containers_total":\d+,"containers_size":\d+,)"
      R"("containers_reclaimable":\d+,"volumes_total":\d+,"volumes_size":-?\d+,"volumes_reclaimable":-?\d+\})");
  EXPECT_TRUE(std::regex_match(text, order)) << text;
  auto df = json::Json::parse(text);
  // Counts lines in CLI output without a trailing newline: "" gives 0 and "a\nb" gives 2.
  auto count = [](const std::string& lines) {
    return lines.empty() ? 0 : 1 + std::count(lines.begin(), lines.end(), '\n');
  };
  EXPECT_EQ(df["containers_total"], count(docker("ps -aq")));
  EXPECT_EQ(df["images_total"], count(docker("images -q")));
  EXPECT_EQ(df["volumes_total"], count(docker("volume ls -q")));
  // At least the image of the container created above is active.
  EXPECT_GE(df["images_active"].get<std::int64_t>(), 1);
  docker("rm -f " + a);
  docker("volume rm vindle-df");
}

// Last: it restarts the engine.
TEST_F(RealEngineTest, EventRelayAndRecoveryAfterAnEngineRestart) {
  auto app = std::make_shared<RecordingApp>();
  // A short retry delay: the real one has its test against the fake engine.
  spawn_event_listener(app, 500ms);
  // Gives the listener half a second to connect before the first container runs.
  std::this_thread::sleep_for(500ms);
  // Matches a relayed event by Type, Action and Actor.Attributes.name; an empty name matches any
  // actor.
  auto has = [](const std::vector<Emitted>& events, const std::string& type, const std::string& action,
                const std::string& name) {
    for (const auto& e : events) {
      if (e.event != "docker:event") continue;
      auto j = json::Json::parse(e.payload);
      if (j.value("Type", "") == type && j.value("Action", "") == action &&
          (name.empty() || j["Actor"]["Attributes"].value("name", "") == name))
        return true;
    }
    return false;
  };
  // A container that runs true produces create, start and die events in turn.
  docker(std::string("run -d --name vindle-ev1 ") + RealEngine::IMAGE + " true");
  ASSERT_TRUE(app->wait_until([&](const auto& ev) {
    return has(ev, "container", "create", "vindle-ev1") && has(ev, "container", "start", "vindle-ev1") &&
           has(ev, "container", "die", "vindle-ev1");
  }));
  // The raw payload of every recorded event starts with its Type key.
  for (const auto& e : app->events()) EXPECT_TRUE(e.payload.starts_with(R"({"Type":")")) << e.payload;

  ENGINE->restart();
  // Timing starts once restart returns, so the limit below measures only the listener's recovery.
  auto ready = std::chrono::steady_clock::now();
  // The listener notices within its retry delay: poll with fresh containers until one is relayed.
  std::string relayed;
  // Up to 40 fresh containers, each given 250 ms; a new name each round means a relayed create can
  // only come from after the restart.
  for (int i = 0; i < 40 && relayed.empty(); ++i) {
    std::string name = "vindle-ev2-" + std::to_string(i);
    docker(std::string("create --name ") + name + " " + RealEngine::IMAGE + " true");
    if (app->wait_until([&](const auto& ev) { return has(ev, "container", "create", name); }, 250ms)) relayed = name;
  }
  ASSERT_FALSE(relayed.empty());
  // The retry delay, plus room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - ready, 5s) << "the listener recovers within about its retry delay";
}

}  // namespace
}  // namespace vindle::docker
