#include "colima_support.hpp"

#include "colima/binary.hpp"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vindle::colima_testing {

namespace fs = std::filesystem;

// Keeps every event and always reports success; the mutex lets coroutines on several runtime
// threads emit at the same time.
bool RecordingApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back({std::string(event), std::move(payload_json)});
  return true;
}
// The window label is dropped, so targeted events land in the same list as broadcasts.
bool RecordingApp::emit_to(std::string_view, std::string_view event, std::string payload_json) {
  return emit(event, std::move(payload_json));
}
// Returns a copy taken under the lock, so callers can walk it while emits go on.
std::vector<Event> RecordingApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}
std::vector<std::string> RecordingApp::output_lines() const {
  std::vector<std::string> out;
  for (const auto& e : events()) {
    if (e.name != "colima:output") continue;
    // Throws if a payload is not JSON or lacks the stream or line member;
    // {"stream":"stderr","line":"x"} becomes "stderr|x".
    auto j = nlohmann::json::parse(e.payload);
    out.push_back(j.at("stream").get<std::string>() + "|" + j.at("line").get<std::string>());
  }
  return out;
}
// Positions follow emission order, so comparing two results tells which event was sent first.
int RecordingApp::index_of(std::string_view name) const {
  auto ev = events();
  for (std::size_t i = 0; i < ev.size(); ++i)
    if (ev[i].name == name) return static_cast<int>(i);
  return -1;
}

void write_file(const fs::path& p, std::string_view bytes) {
  // Truncates any earlier content and writes the bytes as given, with no newline translation.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  // A missing or unreadable file yields an empty string, not an error.
  ss << f.rdbuf();
  return ss.str();
}
fs::path fixture_path(const std::string& name) { return fs::path(VINDLE_SOURCE_DIR) / "tests" / "fixtures" / name; }

void ColimaEnv::SetUp() {
  // mkdtemp fills in the trailing XXXXXX in place and creates the directory, so afterwards tmpl
  // holds the real path.
  std::string tmpl = (fs::temp_directory_path() / "vindle-colima-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  root = tmpl;
  home = root / "home";
  config = root / "config";
  bin = root / "bin";
  // Only home and bin are created; config stays a bare path until something writes under it.
  fs::create_directories(home);
  fs::create_directories(bin);
  // Each value is saved before it is overwritten, so TearDown can restore both set values and
  // absence.
  for (const char* var : {"HOME", "XDG_CONFIG_HOME", "PATH", "DOCKER_HOST"}) {
    const char* v = std::getenv(var);
    saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ::unsetenv("DOCKER_HOST");
  for (const char* var : {"FAKE_COLIMA_STDOUT", "FAKE_COLIMA_STDERR", "FAKE_COLIMA_EXIT", "FAKE_COLIMA_MODE",
                          "FAKE_COLIMA_SLEEP", "FAKE_ENGINE_SOCKET"})
    ::unsetenv(var);
  // Cleared after PATH changes, so nothing found under the earlier PATH carries over into this
  // test.
  colima::invalidate_binary_cache();
}

void ColimaEnv::TearDown() {
  colima::invalidate_binary_cache();
  // A variable that was unset before SetUp is unset again rather than set to an empty value.
  for (auto& [var, value] : saved_) {
    if (value) ::setenv(var.c_str(), value->c_str(), 1);
    else ::unsetenv(var.c_str());
  }
  std::error_code ec;
  // Undo permission changes of a test before removing.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
  // The error-code overloads keep cleanup from throwing inside TearDown; on failure the directory
  // is left behind without notice.
  fs::remove_all(root, ec);
}

fs::path ColimaEnv::install_fixture(const std::string& fixture, const std::string& name) {
  fs::path to = bin / name;
  fs::copy_file(fixture_path(fixture), to, fs::copy_options::overwrite_existing);
  // Mode 0750: the owner may run it, and the group may read and run it.
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return to;
}

fs::path ColimaEnv::install_script(const std::string& name, const std::string& body) {
  fs::path to = bin / name;
  // The shebang is added here, so body holds only the commands; mode 0700 makes the script
  // runnable.
  write_file(to, "#!/bin/sh\n" + body);
  fs::permissions(to, fs::perms::owner_all);
  return to;
}

std::vector<std::vector<std::string>> ColimaEnv::logged_runs() const {
  // Starts with one open list; each --end-- closes it and opens the next. Lines a, b, --end--, c,
  // --end-- give [[a,b],[c],[]], and pop_back drops the trailing empty one. A missing log gives no
  // runs.
  std::vector<std::vector<std::string>> runs(1);
  std::istringstream in(read_file(home / "colima-args.log"));
  for (std::string line; std::getline(in, line);) {
    if (line == "--end--") runs.emplace_back();
    else runs.back().push_back(line);
  }
  runs.pop_back();
  return runs;
}

// A process counts as long as its /proc entry exists, which includes zombies not yet reaped.
std::vector<int> live_children() {
  std::vector<int> out;
  const std::string me = std::to_string(::getpid());
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Only names made of digits alone are process directories.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file("/proc/" + name + "/stat");
    // The command name in parentheses may itself contain spaces or ')', so the last ')' marks its
    // end; two characters past it the state field begins, followed by the parent pid.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state, ppid;
    fields >> state >> ppid;
    if (ppid == me) out.push_back(std::stoi(name));
  }
  ::closedir(d);
  return out;
}

bool reset_peak_memory() {
  std::ofstream f("/proc/self/clear_refs");
  // Writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one; the result
  // is false if the file cannot be opened or written.
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

std::size_t peak_memory_kib() {
  // stoul skips the spaces after "VmHWM:" and stops at the unit, so "VmHWM:   10240 kB" gives
  // 10240.
  std::istringstream in(read_file("/proc/self/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  return 0;
}

namespace {
// After every test: no child of this process may be left, running or as a zombie.
class NoLeftoverChildren : public ::testing::Environment {
 public:
  void TearDown() override {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<int> left;
    // Polls every 50 ms for up to five seconds, so exiting children have time to be reaped; the
    // comma operator refreshes left before each check, and after the deadline it holds the last
    // snapshot.
    while ((left = live_children()), !left.empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string list;
    for (int p : left) list += " " + std::to_string(p);
    EXPECT_TRUE(left.empty()) << "child processes left behind:" << list;
  }
};
// Registered during static initialisation, so it takes effect without any test naming it; Google
// Test takes ownership of the object.
const auto* const NO_LEFTOVERS = ::testing::AddGlobalTestEnvironment(new NoLeftoverChildren);
}  // namespace

}  // namespace vindle::colima_testing
