// The settings file, colima.yaml and the search for the colima program, on a private file system.
#include "colima/config.hpp"
#include "colima/binary.hpp"
#include "colima/settings.hpp"
#include "command_table.hpp"
#include "support/colima_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <future>
#include <thread>
#include <unistd.h>

namespace vindle::colima {
namespace {

namespace fs = std::filesystem;
using colima_testing::ColimaEnv;
using colima_testing::write_file;

// Permission bits do not stop root, so cases that rely on them are skipped when the effective user
// id is 0.
bool running_as_root() { return ::geteuid() == 0; }

// How a bad file is put in place.
enum class Kind { bytes, directory, dangling_link, unreadable, fifo, endless_device };
// bytes is used only by the bytes and unreadable kinds, and name only labels the trace.
struct BadFile {
  const char* name;
  Kind kind;
  std::string bytes;
};

// Creates the parent directories, then puts a file at p that no reader should trust. The link for
// dangling_link points at a sibling "nowhere" that is never made. endless_device links to
// /dev/zero, which never reaches an end.
void place(const fs::path& p, const BadFile& b) {
  fs::create_directories(p.parent_path());
  switch (b.kind) {
    case Kind::bytes: write_file(p, b.bytes); break;
    case Kind::directory: fs::create_directories(p); break;
    case Kind::dangling_link: fs::create_symlink(p.parent_path() / "nowhere", p); break;
    case Kind::unreadable:
      write_file(p, b.bytes);
      fs::permissions(p, fs::perms::none);
      break;
    // A FIFO that no one ever writes to can make an open for reading wait for good, so reads of it
    // go through at_once. If the assertion fails, it returns only from place, and the caller's
    // loop carries on.
    case Kind::fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;  // and no writer, ever
    case Kind::endless_device: fs::create_symlink("/dev/zero", p); break;
  }
}

// 1048576 bytes, the size bound that both the settings file and colima.yaml are tested against.
constexpr std::size_t MiB = 1024 * 1024;

// Runs `read` on a thread of its own; a read that has not come back within seconds fails the suite
// at once, instead of hanging it.
template <class F>
auto at_once(F read) {
  using R = decltype(read());
  // The task is shared with the thread, so it stays alive after a timed-out wait has given up on
  // it.
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(read));
  auto result = task->get_future();
  // Detached, because a hung read could never be joined.
  std::thread([task] { (*task)(); }).detach();
  // Generous for a loaded machine or a sanitizer build: it only has to tell a hang from a slow read.
  if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the read did not come back";
    // Aborts instead of returning, since result.get() would block on the hung read.
    std::abort();
  }
  return result.get();
}

// The settings file lives at <config>/colima-vindle/settings.json, where config is the ColimaEnv
// directory.
class SettingsFile : public ColimaEnv {
 public:
  fs::path dir() const { return config / "colima-vindle"; }
  fs::path file() const { return dir() / "settings.json"; }
};

// Checks size with a worked example. The text {"colima_binary_path":" takes 23 bytes and the
// closing "} takes 2, so a path of MiB - 25 makes a file of exactly 1 MiB, which is read. MiB + 1
// bytes fails to read. A million open brackets fail to parse and must not crash. A dangling link
// counts as no file, so the path stays null.
TEST_F(SettingsFile, BadFilesGiveTheirAnswerNeverACrash) {
  struct Case {
    BadFile file;
    std::string expected;  // "ok:null" or the start of the SettingsIo message
  };
  const Case cases[] = {
      {{"empty", Kind::bytes, ""}, "Settings error: parse "},
      {{"binary", Kind::bytes,
        std::string("\x7f"
                    "ELF\x02\x01\x00\xff",
                    8)},
       "Settings error: parse "},
      // The file at the size bound, its path filling the rest.
      {{"1 MiB", Kind::bytes, "{\"colima_binary_path\":\"" + std::string(MiB - 25, 'a') + "\"}"}, "ok:path"},
      {{"a byte over 1 MiB", Kind::bytes, std::string(MiB, ' ') + "x"}, "Settings error: read "},
      {{"deeply nested", Kind::bytes, "{\"x\":" + std::string(1'000'000, '[') + "}"}, "Settings error: parse "},
      {{"a FIFO", Kind::fifo, ""}, "Settings error: read "},
      {{"a link to /dev/zero", Kind::endless_device, ""}, "Settings error: read "},
      {{"a directory", Kind::directory, ""}, "Settings error: read "},
      {{"a dangling link", Kind::dangling_link, ""}, "ok:null"},
      {{"unreadable", Kind::unreadable, "{}"}, "Settings error: read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    if (c.file.kind == Kind::unreadable && running_as_root()) continue;  // permission bits do not stop root
    fs::remove_all(dir());
    place(file(), c.file);
    // read_settings is passed as is. at_once turns a FIFO that blocks into a suite failure instead
    // of a hang.
    auto s = at_once(read_settings);
    if (c.expected == "ok:null") {
      ASSERT_TRUE(s);
      EXPECT_FALSE(s->colima_binary_path);
    } else if (c.expected == "ok:path") {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->colima_binary_path->size(), MiB - 25);
    } else {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().is<AppError::SettingsIo>());
      // The message is the case's prefix, then the file's path, then ": " and the cause.
      EXPECT_TRUE(s.error().message().starts_with(c.expected + file().string() + ": ")) << s.error().message();
    }
  }
}

TEST_F(SettingsFile, OnlyARegularFileOfAtMost1MiBIsRead) {
  install_script("colima", "exit 0\n");
  const std::pair<BadFile, std::string> cases[] = {
      {{"a FIFO", Kind::fifo, ""}, "not a regular file"},
      {{"a link to /dev/zero", Kind::endless_device, ""}, "not a regular file"},
      {{"over 1 MiB", Kind::bytes, std::string(MiB + 1, ' ')}, "larger than 1 MiB"},
      {{"a directory", Kind::directory, ""}, "Is a directory"},
  };
  for (const auto& [bad, reason] : cases) {
    SCOPED_TRACE(bad.name);
    fs::remove_all(dir());
    place(file(), bad);
    auto s = at_once(get_settings);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Settings error: read " + file().string() + ": " + reason);
    // The search passes over it as over any unreadable settings file.
    invalidate_binary_cache();
    EXPECT_EQ(at_once(resolve_binary), (bin / "colima").string());
  }
  // colima.yaml gets the same regular-file check: a FIFO there gives an error at once instead of a
  // blocked read.
  fs::remove_all(home / ".colima");
  fs::create_directories(home / ".colima" / "default");
  ASSERT_EQ(::mkfifo((home / ".colima" / "default" / "colima.yaml").c_str(), 0600), 0);
  EXPECT_EQ(at_once([] { return read_config("default"); }).error().message(),
            "Colima error: read " + (home / ".colima" / "default" / "colima.yaml").string() + ": not a regular file");
}

// A symbolic link at settings.json.tmp points at a victim file. The save must replace the link,
// not write through it. Afterwards settings.json is a regular file and the temporary name is gone.
TEST_F(SettingsFile, SaveNeverWritesThroughWhatStandsAtTheTemporaryName) {
  fs::create_directories(dir());
  const fs::path victim = root / "victim";
  write_file(victim, "keep me");
  fs::create_symlink(victim, dir() / "settings.json.tmp");
  ASSERT_TRUE(write_settings({"/new"}));
  EXPECT_EQ(colima_testing::read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(read_settings()->colima_binary_path, "/new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir() / "settings.json.tmp")));

  // A stale temporary file, and a FIFO, are replaced too.
  write_file(dir() / "settings.json.tmp", "stale and longer than the new file");
  ASSERT_TRUE(write_settings({"/a"}));
  ASSERT_EQ(::mkfifo((dir() / "settings.json.tmp").c_str(), 0600), 0);
  ASSERT_TRUE(at_once([] { return write_settings({"/b"}); }));
  // The exact layout: two-space indent and no trailing newline.
  EXPECT_EQ(colima_testing::read_file(file()), "{\n  \"colima_binary_path\": \"/b\"\n}");
}

// Two members with one name make get_settings fail, naming the duplicate field. The search treats
// the file as unusable and falls back to PATH.
TEST_F(SettingsFile, DuplicateMemberRejectedByTheCommandIgnoredBySearch) {
  install_script("colima", "exit 0\n");
  fs::create_directories(dir());
  write_file(file(), R"({"colima_binary_path":"/a","colima_binary_path":"/b"})");
  auto s = get_settings();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Settings error: parse " + file().string() + ": duplicate field `colima_binary_path`");
  EXPECT_EQ(resolve_binary(), (bin / "colima").string());
}

// A "not found" answer is cached too, so installing colima later changes nothing until a save
// clears the cache. That happens even when the saved value is null.
TEST_F(SettingsFile, SaveWritesTheLayoutAndClearsTheCache) {
  // No settings file yet.
  auto none = get_settings();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->colima_binary_path);
  EXPECT_FALSE(resolve_binary());  // remembered as not found
  install_script("colima", "exit 0\n");
  EXPECT_FALSE(resolve_binary());  // still remembered
  // A save of null (nothing changes in the file's meaning) still clears the cache.
  auto saved = update_settings({std::nullopt});
  ASSERT_TRUE(saved);
  EXPECT_EQ(colima_testing::read_file(file()), "{\n  \"colima_binary_path\": null\n}");
  EXPECT_EQ(resolve_binary(), (bin / "colima").string());

  // The save rewrites the whole file. The unknown "other" member is dropped, and quotes in the
  // path are escaped in the JSON.
  write_file(file(), R"({"other": 1, "colima_binary_path": "/x"})");
  ASSERT_TRUE(update_settings({"/opt/a \"b\"/colima"}));
  EXPECT_EQ(colima_testing::read_file(file()), "{\n  \"colima_binary_path\": \"/opt/a \\\"b\\\"/colima\"\n}");
  EXPECT_EQ(get_settings()->colima_binary_path, "/opt/a \"b\"/colima");
}

// Refused saves must leave both the file and the cached search result untouched. The layout around
// the path is 30 bytes: 27 before it, counting {, newline, two spaces, the quoted key, ": " and
// the opening quote, then 3 after it. A path of MiB - 30 therefore makes a file of exactly 1 MiB
// and is saved, while MiB - 29 would pass 1 MiB and is refused.
TEST_F(SettingsFile, SavesThatCouldNeverBeUsedAreRefused) {
  // This program's own file runs it again as colima with every status pass.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::create_symlink(self, root / "colima-vindle-link");
  // The file's layout around the path: {\n  "colima_binary_path": "…"\n}
  const std::size_t layout = 30;
  struct Case {
    const char* name;
    std::string path;
    std::string refusal;  // empty: saved
  };
  const Case cases[] = {
      {"this program", self, "Settings error: " + self + " is this program, not colima"},
      {"a link to this program", (root / "colima-vindle-link").string(),
       "Settings error: " + (root / "colima-vindle-link").string() + " is this program, not colima"},
      {"a file that would pass 1 MiB", std::string(MiB - layout + 1, 'a'),
       "Settings error: serialize: larger than 1 MiB"},
      {"a file of 1 MiB", std::string(MiB - layout, 'a'), ""},
      {"another program", "/bin/sh", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a saved "/before" and a cached PATH result.
    ASSERT_TRUE(write_settings({"/before"}));
    install_script("colima", "exit 0\n");
    ASSERT_EQ(resolve_binary(), (bin / "colima").string());
    fs::remove(bin / "colima");
    auto saved = update_settings({c.path});
    if (c.refusal.empty()) {
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(get_settings()->colima_binary_path, c.path);
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is<AppError::SettingsIo>());
    EXPECT_EQ(saved.error().message(), c.refusal);
    // Nothing changed: the old file stands, and the search's outcome is still the one it had.
    EXPECT_EQ(get_settings()->colima_binary_path, "/before");
    EXPECT_EQ(resolve_binary(), (bin / "colima").string());
    invalidate_binary_cache();
  }
}

TEST_F(SettingsFile, ThroughThePageRows) {
  // Returns the named row's body, or an empty CommandBody when no row has that name.
  auto body = [](std::string_view name) {
    for (const auto& r : colima_commands())
      if (r.name == name) return r.body;
    return CommandBody{};
  };
  // These rows run with a null app. update_settings takes its settings as a one-element array
  // holding the path, and echoes the saved settings back.
  auto got = colima_testing::run(body("get_settings")(nullptr, json::Json::object()));
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json, R"({"colima_binary_path":null})");
  auto upd = colima_testing::run(body("update_settings")(nullptr, json::Json::parse(R"({"settings":["/p"]})")));
  EXPECT_TRUE(upd.ok);
  EXPECT_EQ(upd.json, R"({"colima_binary_path":"/p"})");
  EXPECT_EQ(colima_testing::run(body("get_settings")(nullptr, json::Json::object())).json,
            R"({"colima_binary_path":"/p"})");
}

// Each case breaks one step of the save: making the directory, creating the temporary file, or the
// rename. It then checks that the error message names that step. The rename fails because
// settings.json is a directory that is not empty.
TEST_F(SettingsFile, FailedSteps) {
  struct Case {
    const char* name;
    std::function<void(SettingsFile&)> arrange;
    std::string expected;
  };
  const Case cases[] = {
      {"the settings directory is a regular file",
       [](SettingsFile& t) {
         fs::create_directories(t.config);
         write_file(t.dir(), "x");
       },
       "mkdir "},
      {"a directory on the way is a regular file", [](SettingsFile& t) { write_file(t.config, "x"); }, "mkdir "},
      {"the temporary file cannot be created",
       [](SettingsFile& t) { fs::create_directories(t.dir() / "settings.json.tmp"); }, "create tmp: Is a directory"},
      {"the rename fails", [](SettingsFile& t) { fs::create_directories(t.file() / "keep"); }, "rename: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config);
    c.arrange(*this);
    auto w = write_settings({"/new"});
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().is<AppError::SettingsIo>());
    EXPECT_TRUE(w.error().message().starts_with("Settings error: " + c.expected)) << w.error().message();
  }
  // mkdir names the directory and the system's cause.
  fs::remove_all(config);
  fs::create_directories(config);
  write_file(dir(), "x");
  auto msg = write_settings({"/new"}).error().message();
  EXPECT_EQ(msg, "Settings error: mkdir " + dir().string() + ": File exists");
  // A file further up: what mkdir says there.
  fs::remove_all(config);
  write_file(config, "x");
  msg = write_settings({"/new"}).error().message();
  EXPECT_EQ(msg, "Settings error: mkdir " + dir().string() + ": Not a directory");
}

TEST_F(SettingsFile, ReadOnlyDirectoryKeepsTheOldFile) {
  if (running_as_root()) GTEST_SKIP() << "permission bits do not stop root";
  ASSERT_TRUE(write_settings({"/old"}));
  // Without write permission on the directory the temporary file cannot be created, so the save
  // stops before it touches settings.json.
  fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto w = write_settings({"/new"});
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("Settings error: create tmp: ")) << w.error().message();
  EXPECT_EQ(read_settings()->colima_binary_path, "/old");
}

TEST_F(SettingsFile, RelativeXdgConfigHomeIsIgnored) {
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(settings_dir(), home / ".config" / "colima-vindle");
}

// Eight writers each save 50 times, each with its own letter and a length of 1000 * (t + 1).
// Meanwhile a reader keeps reading. Every read must parse, and the last path must be made of a
// single repeated character, so no file ever mixes two writers.
TEST_F(SettingsFile, ConcurrentSavesNeverLeaveAHalfWrittenFile) {
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        if (!write_settings({std::string(1000 * (t + 1), static_cast<char>('a' + t))})) ++failures;
    });
  std::atomic<bool> stop{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!stop) {
      auto s = read_settings();
      if (!s) ++bad_reads;
    }
  });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(bad_reads, 0);
  auto last = read_settings();
  ASSERT_TRUE(last && last->colima_binary_path);
  const std::string& p = *last->colima_binary_path;
  EXPECT_EQ(p, std::string(p.size(), p[0]));
}

// ---- colima.yaml ----

class ProfileConfig : public ColimaEnv {
 public:
  // ~/.colima/<profile>/colima.yaml.
  fs::path yaml(const std::string& profile = "default") const { return home / ".colima" / profile / "colima.yaml"; }
};

// Missing keys, null values, an empty file or no file at all give the defaults: 2 CPUs, 2 GiB of
// memory and 60 GiB of disk. A memory of 0 is kept, and 4294967295 fits in cpu.
TEST_F(ProfileConfig, SizesAndDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    ColimaConfig expected;
  };
  const Case cases[] = {
      {"no .colima at all", std::nullopt, {2, 2, 60}},
      {"only cpu", "cpu: 4\n", {4, 2, 60}},
      {"memory null", "cpu: 1\nmemory: null\ndisk: 9\n", {1, 2, 9}},
      {"empty", "", {2, 2, 60}},
      {"largest", "cpu: 4294967295\nmemory: 0\n", {4294967295u, 0, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / ".colima");
    if (c.text) {
      fs::create_directories(yaml().parent_path());
      write_file(yaml(), *c.text);
    }
    auto r = read_config("default");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected);
  }
}

// Sizes: the "just under" file is 7 + 8 + (MiB - 20) + 2 = MiB - 3 bytes and is read, while the
// "over" file is MiB + 17 bytes. Binary bytes fail the read, not the parse. A top-level sequence,
// a quoted number or a repeated cpu key fail the parse. A dangling link gives the defaults.
TEST_F(ProfileConfig, BadFilesGiveTheirAnswerNeverACrash) {
  struct Case {
    BadFile file;
    std::string expected;  // "defaults" or the start of the message after "Colima error: "
  };
  const Case cases[] = {
      {{"empty", Kind::bytes, ""}, "defaults"},
      {{"binary", Kind::bytes, std::string("\x00\x01\xff\xfe", 4)}, "read "},
      {{"just under 1 MiB", Kind::bytes, "cpu: 3\nnotes: \"" + std::string(MiB - 20, 'z') + "\"\n"}, "ok"},
      {{"over 1 MiB", Kind::bytes, "cpu: 3\nnotes: \"" + std::string(MiB, 'z') + "\"\n"}, "read "},
      {{"deeply nested", Kind::bytes, "x: " + std::string(1'000'000, '[')}, "parse "},
      {{"a FIFO", Kind::fifo, ""}, "read "},
      {{"a link to /dev/zero", Kind::endless_device, ""}, "read "},
      {{"a sequence", Kind::bytes, "- cpu: 1\n"}, "parse "},
      {{"a directory", Kind::directory, ""}, "read "},
      {{"a dangling link", Kind::dangling_link, ""}, "defaults"},
      {{"unreadable", Kind::unreadable, "cpu: 1\n"}, "read "},
      {{"quoted number", Kind::bytes, "memory: \"8\"\n"}, "parse "},
      {{"cpu twice", Kind::bytes, "cpu: 1\ncpu: 1\n"}, "parse "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.name);
    if (c.file.kind == Kind::unreadable && running_as_root()) continue;
    fs::remove_all(home / ".colima");
    place(yaml(), c.file);
    auto r = at_once([] { return read_config("default"); });
    if (c.expected == "defaults") {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, (ColimaConfig{2, 2, 60}));
    } else if (c.expected == "ok") {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->cpu, 3u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is<AppError::Colima>());
      EXPECT_TRUE(r.error().message().starts_with("Colima error: " + c.expected + yaml().string() + ": "))
          << r.error().message();
    }
  }
}

// Parse errors name their cause: a duplicate key names its field, and a sequence mentions struct
// ColimaYaml. A directory gives the system's "Is a directory".
TEST_F(ProfileConfig, ParseTextsNameTheCause) {
  fs::create_directories(yaml().parent_path());
  write_file(yaml(), "cpu: 2\ncpu: 3\n");
  EXPECT_EQ(read_config("default").error().message(),
            "Colima error: parse " + yaml().string() + ": duplicate field `cpu`");
  write_file(yaml(), "- 1\n");
  EXPECT_NE(read_config("default").error().message().find("struct ColimaYaml"), std::string::npos);
  fs::remove(yaml());
  fs::create_directories(yaml());
  EXPECT_EQ(read_config("default").error().message(), "Colima error: read " + yaml().string() + ": Is a directory");
}

TEST_F(ProfileConfig, UnsearchableDirectoryGivesDefaults) {
  if (running_as_root()) GTEST_SKIP() << "permission bits do not stop root";
  fs::create_directories(yaml().parent_path());
  write_file(yaml(), "cpu: 7\n");
  // The directory can be listed but not searched, so the file cannot be opened. The result is the
  // defaults, not an error, and cpu 7 is never seen.
  fs::permissions(yaml().parent_path(), fs::perms::owner_read);
  EXPECT_EQ(read_config("default"), (ColimaConfig{2, 2, 60}));
}

// Profile names "..", ".", "", "a/b" and "/etc" are refused as InvalidPath before any file is
// read. A null or missing profile means "default", whose cpu 5 comes back with the default memory
// and disk.
TEST_F(ProfileConfig, ProfileMustBeAPlainName) {
  auto body = [](std::string_view name) {
    for (const auto& r : colima_commands())
      if (r.name == name) return r.body;
    return CommandBody{};
  };
  fs::create_directories(home / ".colima");
  write_file(home / ".colima" / "colima.yaml", "cpu: 9\n");  // what ".." or "." would reach
  for (const char* p : {"..", ".", "", "a/b", "/etc"}) {
    SCOPED_TRACE(p);
    auto out = colima_testing::run(body("colima_get_config")(nullptr, json::Json{{"profile", p}}));
    EXPECT_FALSE(out.ok);
    json::Json expected{{"kind", "InvalidPath"}, {"message", std::string("Invalid path: ") + p}};
    EXPECT_EQ(out.json, expected.dump());
  }
  fs::create_directories(yaml().parent_path());
  write_file(yaml(), "cpu: 5\n");
  for (const char* args : {R"({"profile":null})", "{}"}) {
    auto out = colima_testing::run(body("colima_get_config")(nullptr, json::Json::parse(args)));
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.json, R"({"cpu":5,"memory_gib":2,"disk_gib":60})");
  }
}

// ---- finding colima ----

class FindColima : public ColimaEnv {};

// Each case builds its own setup and names the path the search must return, or none. A settings
// path is used if it names a regular file, even one without execute permission, and a link is kept
// as written. An empty path, a path holding a NUL, malformed settings, this program or a link to
// it are passed over. On PATH, an entry must be executable and must not be this program.
TEST_F(FindColima, SearchOrder) {
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(FindColima&)> arrange;  // the expected path, or none
  };
  const Case cases[] = {
      {"settings path to a directory is passed over",
       [](FindColima& t) -> std::optional<std::string> {
         fs::create_directories(t.root / "dir");
         EXPECT_TRUE(write_settings({(t.root / "dir").string()}));
         return t.install_script("colima", "exit 0\n").string();
       }},
      {"settings path to a non-executable file is chosen",
       [](FindColima& t) -> std::optional<std::string> {
         write_file(t.root / "plain", "x");
         t.install_script("colima", "exit 0\n");
         EXPECT_TRUE(write_settings({(t.root / "plain").string()}));
         return (t.root / "plain").string();
       }},
      {"settings symbolic link to a file is chosen as written",
       [](FindColima& t) -> std::optional<std::string> {
         auto real = t.install_script("real-colima", "exit 0\n");
         fs::create_symlink(real, t.root / "link");
         EXPECT_TRUE(write_settings({(t.root / "link").string()}));
         return (t.root / "link").string();
       }},
      {"a settings path holding a NUL is passed over, not cut short",
       [](FindColima& t) -> std::optional<std::string> {
         write_file(t.root / "plain", "x");
         EXPECT_TRUE(write_settings({(t.root / "plain").string() + std::string(1, '\0') + "junk"}));
         return t.install_script("colima", "exit 0\n").string();
       }},
      {"empty settings text is passed over",
       [](FindColima& t) -> std::optional<std::string> {
         EXPECT_TRUE(write_settings({""}));
         return t.install_script("colima", "exit 0\n").string();
       }},
      {"malformed settings are passed over silently",
       [](FindColima& t) -> std::optional<std::string> {
         fs::create_directories(t.config / "colima-vindle");
         write_file(t.config / "colima-vindle" / "settings.json", "{oops");
         return t.install_script("colima", "exit 0\n").string();
       }},
      {"a non-executable colima earlier on PATH is skipped",
       [](FindColima& t) -> std::optional<std::string> {
         fs::create_directories(t.root / "first");
         write_file(t.root / "first" / "colima", "x");
         fs::permissions(t.root / "first" / "colima", fs::perms::owner_read | fs::perms::owner_write);
         auto second = t.install_script("colima", "exit 0\n");
         ::setenv("PATH", ((t.root / "first").string() + ":" + t.bin.string()).c_str(), 1);
         return second.string();
       }},
      {"settings naming this program are passed over",
       [](FindColima& t) -> std::optional<std::string> {
         EXPECT_TRUE(write_settings({fs::read_symlink("/proc/self/exe").string()}));
         return t.install_script("colima", "exit 0\n").string();
       }},
      {"settings naming a link to this program are passed over",
       [](FindColima& t) -> std::optional<std::string> {
         fs::create_symlink(fs::read_symlink("/proc/self/exe"), t.root / "colima");
         EXPECT_TRUE(write_settings({(t.root / "colima").string()}));
         return t.install_script("colima", "exit 0\n").string();
       }},
      {"this program as colima earlier on PATH is passed over",
       [](FindColima& t) -> std::optional<std::string> {
         fs::create_directories(t.root / "first");
         fs::create_symlink(fs::read_symlink("/proc/self/exe"), t.root / "first" / "colima");
         auto second = t.install_script("colima", "exit 0\n");
         ::setenv("PATH", ((t.root / "first").string() + ":" + t.bin.string()).c_str(), 1);
         return second.string();
       }},
      {"this program alone on PATH is no colima",
       [](FindColima& t) -> std::optional<std::string> {
         fs::create_symlink(fs::read_symlink("/proc/self/exe"), t.bin / "colima");
         return std::nullopt;
       }},
      {"nothing anywhere", [](FindColima&) -> std::optional<std::string> { return std::nullopt; }},
  };
  // A colima in /usr/local/bin or /usr/bin would be found in the cases that expect none, so the
  // test is skipped there.
  if (fs::exists("/usr/local/bin/colima") || fs::exists("/usr/bin/colima"))
    GTEST_SKIP() << "a real colima is installed in a fixed place";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is torn down and set up again, so each case starts from a fresh ColimaEnv.
    TearDown();
    SetUp();
    auto expected = c.arrange(*this);
    auto r = resolve_binary();
    if (expected) EXPECT_EQ(r, *expected);
    else EXPECT_TRUE(!r && r.error().is<AppError::ColimaNotInstalled>());
  }
}

TEST_F(FindColima, UnsetPathAndConcurrentSearches) {
  auto expected = install_script("colima", "exit 0\n").string();
  ::unsetenv("PATH");
  EXPECT_FALSE(resolve_binary());
  invalidate_binary_cache();
  ::setenv("PATH", bin.c_str(), 1);
  std::vector<std::thread> threads;
  // Each slot starts out as a failure, so a thread that never stored its result fails the
  // comparison.
  std::vector<Result<std::string>> results(8, fail(AppError::Other{"unset"}));
  for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = resolve_binary(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
  // A cached path stays cached after it disappears.
  fs::remove(expected);
  EXPECT_EQ(resolve_binary(), expected);
}

}  // namespace
}  // namespace vindle::colima
