/*
 * Starts child processes with posix_spawn, each in a process group of its own, and watches each
 * one through a pidfd on an Asio executor. Its piped output is read through Pipe objects.
 * Child::start creates the pipes and the pidfd and gives the read ends to Pipe. wait polls with
 * waitid without reaping and sleeps on the pidfd until it turns readable, so the pid stays
 * reserved until kill, abandon's background task or the handle's destruction calls waitpid.
 * collect runs start, the two pipe reads and the wait in parallel under with_timeout on a strand
 * of its own. find_in_path is a separate PATH lookup.
 */
#include "runtime/process.hpp"

#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, handed unchanged to every spawned child.
extern char** environ;

namespace vindle::runtime {

namespace asio = boost::asio;

// ---- exit status ----

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }
// Set only when the child called exit or returned from main; after a signal death this is nullopt
// and describe falls back to signal().
std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}
std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}
bool ExitStatus::core_dumped() const { return WIFSIGNALED(raw) && WCOREDUMP(raw); }

namespace {
// glibc's abbreviations with "SIG" before them; only signal 29 has another name here than glibc's POLL.
std::string signal_name(int sig) {
  if (sig == SIGIO) return "SIGIO";
  // sigabbrev_np gives the name without the prefix, or null for an unknown number; the empty
  // result then makes describe print the number alone.
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : std::string();
}
}  // namespace

// Tried in order: exit code, then signal. For example raw 0x100 gives "exit status: 1" and raw 9
// gives "signal: 9 (SIGKILL)"; any other raw value falls through to the number.
std::string describe(const ExitStatus& status) {
  if (auto c = status.code()) return "exit status: " + std::to_string(*c);
  if (auto s = status.signal()) {
    std::string out = "signal: " + std::to_string(*s);
    if (auto name = signal_name(*s); !name.empty()) out += " (" + name + ")";
    if (status.core_dumped()) out += " (core dumped)";
    return out;
  }
  return "unknown wait status: " + std::to_string(status.raw);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

// ---- pipe ----

struct Pipe::Impl {
  asio::readable_pipe pipe;
  Impl(asio::any_io_executor ex, int fd) : pipe(std::move(ex), fd) {}
};

Pipe::Pipe(asio::any_io_executor ex, int fd) : impl_(std::make_unique<Impl>(std::move(ex), fd)) {}
Pipe::~Pipe() = default;

asio::awaitable<std::expected<std::size_t, std::error_code>> Pipe::read_some(std::span<char> buf) {
  boost::system::error_code ec;
  std::size_t n = co_await impl_->pipe.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                       asio::redirect_error(asio::use_awaitable, ec));
  // End of stream becomes a success with 0 bytes, which read_all takes as its stop condition;
  // every other error is passed on.
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(std::error_code(ec));
  co_return n;
}

std::size_t Pipe::pending() const {
  int n = 0;
  // FIONREAD on the raw descriptor; native_handle is non-const, hence the cast. A failed ioctl or
  // a negative count is reported as 0 rather than as an error.
  if (::ioctl(const_cast<Impl&>(*impl_).pipe.native_handle(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

void Pipe::close() {
  boost::system::error_code ignored;
  impl_->pipe.close(ignored);
}

// ---- child ----

namespace {
// The status that waitpid would give, from waitid's answer.
int raw_status(const siginfo_t& info) {
  // Rebuilds waitpid's encoding so that the W* macros in ExitStatus can read it. An exit code goes
  // in the second byte, so exit 3 gives 0x300. A signal goes in the low seven bits, with 0x80
  // added for a core dump, so a dumped signal 11 gives 0x8b. Every other si_code gives 0.
  switch (info.si_code) {
    case CLD_EXITED: return (info.si_status & 0xff) << 8;
    case CLD_KILLED: return info.si_status & 0x7f;
    case CLD_DUMPED: return (info.si_status & 0x7f) | 0x80;
    default: return 0;
  }
}
}  // namespace

// The child is its own process group's leader. It is reaped only when the handle goes (or it is
// killed): until then its pid, and so the group's id, cannot be taken by another process, and a kill
// of the group can never reach anyone else's.
struct Child::Impl {
  // States only move forward: running until waitid sees the end, exited while the zombie is kept,
  // reaped once waitpid is done and the pidfd is closed.
  enum class State { running, exited, reaped };
  asio::any_io_executor ex;
  int pid;
  // Becomes readable when the process ends; wait and abandon sleep on it.
  asio::posix::stream_descriptor pidfd;
  State state = State::running;
  // The raw wait status; meaningful only once state is exited.
  int status = 0;
  std::unique_ptr<Pipe> out;
  std::unique_ptr<Pipe> err;

  Impl(asio::any_io_executor e, int p, int fd) : ex(e), pid(p), pidfd(e, fd) {}
  ~Impl() {
    if (state == State::running) kill_and_reap();
    else reap();
  }
  // Has it ended? Asks without reaping.
  std::expected<bool, std::error_code> poll() {
    if (state != State::running) return true;
    siginfo_t info{};
    // WNOWAIT leaves the child waitable so that reap can still collect it later, and WNOHANG makes
    // the call return at once; EINTR is retried.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
      if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    // For a child that is still running, waitid succeeds and leaves si_pid at the zero it was
    // initialised with.
    if (info.si_pid != pid) return false;
    status = raw_status(info);
    state = State::exited;
    return true;
  }
  // SIGKILL to the whole group (a leader that has already ended still names it), then reap.
  void kill_and_reap() {
    // After reaping, the pid may belong to another process, so no signal may be sent.
    if (state == State::reaped) return;
    ::kill(-pid, SIGKILL);
    if (state == State::running) ::kill(pid, SIGKILL);  // also when it has left its group
    reap();
  }
  void reap() {
    if (state == State::reaped) return;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    boost::system::error_code ignored;
    // The pidfd is closed only after the reap, so the process cannot end unseen while an async
    // wait is pending.
    pidfd.close(ignored);
    state = State::reaped;
  }
};

namespace {
// Owns both pipe ends and closes any it still holds when it goes out of scope, so an early return
// from start leaves no descriptor open. O_CLOEXEC keeps the ends out of other spawned programs;
// dup2 gives the child its copy without the flag.
struct FdPair {
  int r = -1, w = -1;
  ~FdPair() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  bool open() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    r = p[0];
    w = p[1];
    return true;
  }
  // Hands the read end over to a Pipe, which owns it from then on.
  int release_r() { return std::exchange(r, -1); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// A process group of its own, every signal at its default and none blocked: this process ignores
// SIGPIPE, and its worker threads may block signals, neither of which a child should inherit.
struct SpawnAttr {
  posix_spawnattr_t attr;
  // A process group of 0 makes the child's group id equal to its pid. The attributes take effect
  // only with the matching flags set.
  SpawnAttr() {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};
}  // namespace

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::expected<Child, std::error_code> Child::start(asio::any_io_executor ex, const std::string& program,
                                                   const std::vector<std::string>& args, Output output) {
  FdPair out, err;
  // errno still holds pipe2's error. If only the second pipe fails, the first is closed by its
  // destructor.
  if (output == Output::piped && (!out.open() || !err.open()))
    return std::unexpected(std::error_code(errno, std::system_category()));

  // posix_spawn rather than fork: this process has many threads, and the child must not run
  // anything of ours between fork and exec.
  FileActions fa;
  if (output == Output::piped) {
    posix_spawn_file_actions_adddup2(&fa.fa, out.w, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa.fa, err.w, STDERR_FILENO);
  }
  // Runs after the dup2 actions, so only descriptors 0 to 2 survive; the original pipe ends are
  // closed as well.
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);

  std::vector<char*> argv;
  // Two extra slots: one for the program name and one for the terminating null.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  SpawnAttr attr;
  pid_t pid = -1;
  // posix_spawn uses the path as given and does not search PATH. Its error comes back in rc, not
  // in errno.
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.fa, &attr.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Without a way to wait for it, the child cannot be run: end it here.
    std::error_code ec(errno, std::system_category());
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Reaped here at once, so no zombie is left behind by a failed start.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    return std::unexpected(ec);
  }
  auto impl = std::make_unique<Impl>(ex, pid, pidfd);
  // The parent's write ends must be closed. Otherwise the reads would never see end of stream, and
  // read_all would never finish.
  if (output == Output::piped) {
    ::close(std::exchange(out.w, -1));
    ::close(std::exchange(err.w, -1));
    impl->out = std::make_unique<Pipe>(ex, out.release_r());
    impl->err = std::make_unique<Pipe>(ex, err.release_r());
  }
  return Child(std::move(impl));
}

int Child::pid() const { return impl_->pid; }
// Returns null on a second call, because the pointer has been moved out.
std::unique_ptr<Pipe> Child::take_stdout() { return std::move(impl_->out); }
std::unique_ptr<Pipe> Child::take_stderr() { return std::move(impl_->err); }

// Polls before waiting, so a child that has already ended returns at once, and repeated calls
// after the end return the same status. Otherwise it sleeps until the pidfd turns readable and
// polls again.
asio::awaitable<std::expected<ExitStatus, std::error_code>> Child::wait() {
  if (impl_->state == Impl::State::reaped) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  for (;;) {
    auto ended = impl_->poll();
    if (!ended) co_return std::unexpected(ended.error());
    if (*ended) co_return ExitStatus{impl_->status};
    boost::system::error_code ec;
    co_await impl_->pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                     asio::redirect_error(asio::use_awaitable, ec));
    // An error, such as a cancellation from with_timeout, ends the wait without changing the
    // state.
    if (ec) co_return std::unexpected(std::error_code(ec));
  }
}

void Child::kill() { impl_->kill_and_reap(); }

// The Impl, with any pipes not yet taken, moves into a task on its own strand. The task waits as
// wait does and then reaps. After a poll or wait error it calls reap anyway, and waitpid blocks
// until the process ends.
void Child::abandon() {
  if (impl_->state == Impl::State::reaped) return;
  auto impl = std::move(impl_);
  spawn([](std::unique_ptr<Impl> owned) -> asio::awaitable<void> {
    for (;;) {
      auto ended = owned->poll();
      if (!ended || *ended) break;
      boost::system::error_code ec;
      co_await owned->pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    owned->reap();
  }(std::move(impl)));
}

// ---- whole-output runs ----

namespace {
// Once `keep` bytes are held, further reads append nothing but go on draining the pipe, so the
// child never stalls on a full pipe. For example, with keep 10, 8 bytes held and 5 read, 2 are
// appended.
asio::awaitable<std::expected<std::string, std::error_code>> read_all(Pipe& pipe, std::size_t keep) {
  std::string data;
  std::array<char, 8192> buf;
  for (;;) {
    auto n = co_await pipe.read_some(buf);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return data;
    data.append(buf.data(), std::min(*n, keep - data.size()));
  }
}

asio::awaitable<Collected> collect_on_strand(std::string program, std::vector<std::string> args,
                                             std::chrono::steady_clock::duration limit, OnOverrun overrun,
                                             std::size_t keep) {
  using namespace asio::experimental::awaitable_operators;
  Collected result;
  // This is the strand that collect created.
  auto ex = co_await asio::this_coro::executor;
  auto child = Child::start(ex, program, args, Output::piped);
  if (!child) {
    result.end = Collected::End::spawn_failed;
    result.error = child.error();
    co_return result;
  }
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  auto all =
      [&]() -> asio::awaitable<
                std::tuple<std::expected<std::string, std::error_code>, std::expected<std::string, std::error_code>,
                           std::expected<ExitStatus, std::error_code>>> {
    // The three operations run in parallel. Each reports failure as a value rather than an
    // exception, so all three run to their end. The lambda captures by reference; out, err and
    // child live in this frame until it returns.
    co_return co_await (read_all(*out, keep) && read_all(*err, keep) && child->wait());
  };
  // When the limit passes, the reads and the wait are cancelled and whatever output was read is
  // dropped.
  auto r = co_await with_timeout(all(), limit);
  if (!r) {
    result.end = Collected::End::timed_out;
    if (overrun == OnOverrun::kill) child->kill();
    else child->abandon();
    co_return result;
  }
  auto& [o, e, st] = *r;
  // A wait error is reported before a stream error, and both end as wait_failed.
  if (!st) {
    result.end = Collected::End::wait_failed;
    result.error = st.error();
    co_return result;
  }
  if (!o || !e) {
    result.end = Collected::End::wait_failed;
    result.error = !o ? o.error() : e.error();
    co_return result;
  }
  result.status = *st;
  result.out = std::move(*o);
  result.err = std::move(*e);
  co_return result;
}
}  // namespace

asio::awaitable<Collected> collect(std::string program, std::vector<std::string> args,
                                   std::chrono::steady_clock::duration limit, OnOverrun overrun, std::size_t keep) {
  // One strand per run: the pipes and the process handle are touched from one place at a time.
  auto strand = asio::make_strand(executor());
  co_return co_await asio::co_spawn(
      strand, collect_on_strand(std::move(program), std::move(args), limit, overrun, keep), asio::use_awaitable);
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> run_inherited(std::string program,
                                                                          std::vector<std::string> args) {
  // No pipes are created: the child writes to this process's own streams.
  auto child = Child::start(co_await asio::this_coro::executor, program, args, Output::inherited);
  if (!child) co_return std::unexpected(child.error());
  co_return co_await child->wait();
}

std::optional<std::string> find_in_path(const std::string& name,
                                        const std::function<bool(const std::string&)>& pass_over) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current directory.
    std::filesystem::path candidate = dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
    struct stat st {};
    // stat follows links. pass_over is consulted only for a candidate that already passes the file
    // and execute checks, and a refusal moves on to the next directory.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0 &&
        !(pass_over && pass_over(candidate.string())))
      return candidate.string();
    if (colon == std::string_view::npos) break;
    // A trailing colon leaves one final empty entry, which is then tried as the current directory.
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace vindle::runtime
