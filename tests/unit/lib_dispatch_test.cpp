#include "lib_dispatch.hpp"

#include "lib.hpp"
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace vindle {
namespace {

using namespace std::chrono_literals;

// The application as a command sees it; these tests send no events.
class NoEventsApp : public shell::App {
 public:
  bool emit(std::string_view, std::string) override { return false; }
  bool emit_to(std::string_view, std::string_view, std::string) override { return false; }
  void exit(int) override {}
  bool show_window(std::string_view) override { return false; }
};

// Records how a call settled and on which thread.
struct Settled {
  bool ok = false;
  std::string json;
  std::thread::id thread;
};

class Recorder {
 public:
  shell::Responder responder() {
    return shell::Responder([this](bool ok, std::string json) {
      std::lock_guard lock(mutex_);
      settled_.push_back({ok, std::move(json), std::this_thread::get_id()});
      changed_.notify_all();
    });
  }
  // Waits (bounded) until `n` settles have arrived.
  std::vector<Settled> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return settled_.size() >= n; });
    return settled_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Settled> settled_;
};

// A row that decodes `id` and answers it back as a string.
boost::asio::awaitable<Outcome> echo_id(shell::AppHandle, json::Json args) {
  json::Args a(args, "echo_id");
  auto id = a.required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  co_return resolved(json::Json(*id).dump());
}

// A row that fails with an AppError.
boost::asio::awaitable<Outcome> always_fails(shell::AppHandle, json::Json) {
  co_return rejected(AppError::Colima{"exit 1"});
}

// A row that throws; the call must still settle.
boost::asio::awaitable<Outcome> throws(shell::AppHandle, json::Json) {
  throw std::runtime_error("boom");
  co_return resolved("null");
}

// A row that only finishes once two of its calls are running at the same time.
std::atomic<int> RENDEZVOUS_RUNNING{0};
boost::asio::awaitable<Outcome> rendezvous(shell::AppHandle, json::Json) {
  RENDEZVOUS_RUNNING.fetch_add(1);
  for (int i = 0; i < 2000 && RENDEZVOUS_RUNNING.load() < 2; ++i) co_await runtime::sleep_for(5ms);
  co_return resolved(RENDEZVOUS_RUNNING.load() >= 2 ? "true" : "false");
}

const CommandRow TEST_ROWS[] = {
    {"echo_id", echo_id},
    {"always_fails", always_fails},
    {"throws", throws},
    {"rendezvous", rendezvous},
};

struct Dispatch : ::testing::Test {
  shell::AppHandle app = std::make_shared<NoEventsApp>();
  Recorder recorder;

  bool call(std::string name, std::string args_json) {
    shell::CommandCall c{std::move(name), std::move(args_json), recorder.responder()};
    return dispatch_command_with(TEST_ROWS, c, app);
  }
};

TEST_F(Dispatch, HostOsSettlesAtOnceOnTheCallingThread) {
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {
      {"no args", "{}"},
      {"with args", R"({"x":1,"id":"abc"})"},
      {"args not json", "not json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    shell::CommandCall sc{"host_os", c.args, r.responder()};
    // The real dispatch: no area supplies a row for host_os.
    ASSERT_TRUE(dispatch_command(sc, app));
    auto settled = r.wait_for(0);  // no waiting: it must already be there
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_TRUE(settled[0].ok);
    EXPECT_EQ(settled[0].json, "\"linux\"");
    EXPECT_EQ(settled[0].thread, std::this_thread::get_id());
  }
}

TEST_F(Dispatch, UnknownNamesAreNotHandledAndTheCallIsLeftIntact) {
  using namespace std::string_literals;
  for (std::string name : {"HOST_OS"s, "Host_os"s, "host_os "s, "echo_ID"s, "echo"s, "echo_idx"s, ""s,
                           "plugin:echo_id"s, "host_os\0zzz"s, "echo_id\0x"s, "host_os\0"s}) {
    SCOPED_TRACE(name);
    Recorder r;
    shell::CommandCall c{name, "{\"id\":\"a\"}", r.responder()};
    EXPECT_FALSE(dispatch_command_with(TEST_ROWS, c, app));
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.args_json, "{\"id\":\"a\"}");
    EXPECT_TRUE(r.wait_for(0).empty());
  }
}

TEST_F(Dispatch, TaskDecodesRunsAndSettlesOnAWorker) {
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  } cases[] = {
      {"resolves", "echo_id", R"({"id":"c1"})", true, R"("c1")"},
      {"extra keys change nothing", "echo_id", R"({"zzz":[1,2],"id":"c1","aaa":null})", true, R"("c1")"},
      {"missing key", "echo_id", "{}", false,
       R"("invalid args `id` for command `echo_id`: command echo_id missing required key id")"},
      {"wrong type", "echo_id", R"({"id":null})", false,
       R"("invalid args `id` for command `echo_id`: invalid type: null, expected a string")"},
      {"args an array", "echo_id", R"(["c1"])", false,
       R"("invalid args `id` for command `echo_id`: command echo_id missing required key id")"},
      {"args a string", "echo_id", R"("c1")", false,
       R"("invalid args `id` for command `echo_id`: command echo_id missing required key id")"},
      {"args not json", "echo_id", R"({"id":)", false, nullptr},
      {"args empty text", "echo_id", "", false, nullptr},
      {"lone surrogate", "echo_id", R"({"id":"\ud800"})", false, nullptr},
      {"app error", "always_fails", "{}", false, R"({"kind":"Colima","message":"Colima error: exit 1"})"},
      {"throwing body", "throws", "{}", false,
       R"({"kind":"Other","message":"Unexpected: command throws failed: boom"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    shell::CommandCall sc{c.command, c.args, r.responder()};
    ASSERT_TRUE(dispatch_command_with(TEST_ROWS, sc, app));
    auto settled = r.wait_for(1);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].ok, c.ok);
    if (c.json) {
      EXPECT_EQ(settled[0].json, c.json);
    } else {
      // Unreadable argument text: a plain string naming the command, and nothing ran.
      auto text = json::Json::parse(settled[0].json);
      ASSERT_TRUE(text.is_string());
      EXPECT_TRUE(text.get<std::string>().starts_with(std::string("invalid args for command `") + c.command + "`: "))
          << text;
    }
    EXPECT_NE(settled[0].thread, std::this_thread::get_id());
  }
}

TEST_F(Dispatch, TwoCallsRunTogetherAndBothSettle) {
  RENDEZVOUS_RUNNING = 0;
  ASSERT_TRUE(call("rendezvous", "{}"));
  ASSERT_TRUE(call("rendezvous", "{}"));
  auto settled = recorder.wait_for(2);
  ASSERT_EQ(settled.size(), 2u);
  for (const auto& s : settled) {
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.json, "true");  // each saw the other one running
  }
}

// Every command the page may call. `host_os` is answered by the dispatch itself; the others have a
// row in colima_commands() or docker_commands().
constexpr std::array<std::string_view, 26> COMMAND_NAMES = {
    "host_os",           "docker_ping",
    "docker_version",    "system_df",
    "list_containers",   "start_container",
    "stop_container",    "restart_container",
    "remove_container",  "stream_logs",
    "stop_log_stream",   "list_images",
    "remove_image",      "prune_images",
    "list_volumes",      "remove_volume",
    "prune_volumes",     "get_settings",
    "update_settings",   "colima_status",
    "colima_get_config", "colima_start",
    "colima_stop",       "colima_restart",
    "colima_delete",     "colima_cleanup_stale_processes",
};

TEST(CommandTable, EveryRowIsAPageCommandAndNoneTwice) {
  std::set<std::string_view> known(COMMAND_NAMES.begin(), COMMAND_NAMES.end());
  ASSERT_EQ(known.size(), COMMAND_NAMES.size());
  std::set<std::string_view> seen;
  for (const CommandRow& row : command_rows()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_TRUE(known.contains(row.name));
    EXPECT_NE(row.name, "host_os");  // answered by the dispatch itself
    EXPECT_TRUE(seen.insert(row.name).second);
    EXPECT_NE(row.body, nullptr);
  }
  // Every page command is answered: host_os by the dispatch, each other one by exactly one row.
  for (std::string_view name : COMMAND_NAMES) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(seen.contains(name), name != "host_os");
  }
}

// The page's side of the table: every command name that page/src/shell/api.ts hands to invoke().
std::set<std::string> page_commands() {
  std::ifstream in(std::string(VINDLE_SOURCE_DIR) + "/page/src/shell/api.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  EXPECT_FALSE(source.empty()) << "page/src/shell/api.ts not read";
  static const std::regex call(R"re(\binvoke\s*(?:<[^(\n]*>)?\s*\(\s*"([^"]*)")re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

// A command renamed on one side only would pass every other suite.
TEST(CommandTable, ThePageCallsExactlyTheCommandsTheDispatchAnswers) {
  const auto page = page_commands();
  ASSERT_FALSE(page.empty());
  shell::AppHandle app = std::make_shared<NoEventsApp>();
  std::set<std::string> dispatched;
  for (const CommandRow& row : command_rows()) dispatched.insert(std::string(row.name));
  // Names without a row that the dispatch answers itself.
  for (const auto& name : page) {
    if (dispatched.contains(name)) continue;
    Recorder r;
    shell::CommandCall c{name, "{}", r.responder()};
    if (dispatch_command_with({}, c, app)) dispatched.insert(name);
  }
  for (const auto& name : page) EXPECT_TRUE(dispatched.contains(name)) << name << ": the page calls it, no one answers";
  for (const auto& name : dispatched) EXPECT_TRUE(page.contains(name)) << name << ": answered, the page never calls it";
}

}  // namespace
}  // namespace vindle
