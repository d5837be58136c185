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
#include <boost/process/v2/process.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vindle::runtime {

namespace asio = boost::asio;
namespace bp2 = boost::process::v2;

// ---- exit status ----

bool ExitStatus::success() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }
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
std::string_view signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGSTKFLT: return "SIGSTKFLT";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSYS: return "SIGSYS";
    default: return {};
  }
}
}  // namespace

std::string describe(const ExitStatus& status) {
  if (auto c = status.code()) return "exit status: " + std::to_string(*c);
  if (auto s = status.signal()) {
    std::string out = "signal: " + std::to_string(*s);
    if (auto name = signal_name(*s); !name.empty()) out += " (" + std::string(name) + ")";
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
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(std::error_code(ec));
  co_return n;
}

void Pipe::close() {
  boost::system::error_code ignored;
  impl_->pipe.close(ignored);
}

// ---- child ----

struct Child::Impl {
  asio::any_io_executor ex;
  bp2::process proc;
  bool done = false;  // reaped (or handed to the background reaper): nothing left to kill
  std::unique_ptr<Pipe> out;
  std::unique_ptr<Pipe> err;

  Impl(asio::any_io_executor e, int pid) : ex(e), proc(e, pid) {}
  ~Impl() {
    if (!done) kill_and_reap();
  }
  void kill_and_reap() {
    boost::system::error_code ec;
    proc.terminate(ec);
    proc.wait(ec);
    // Reaped: drop the handle so that a later clean-up cannot touch a pid that has been reused.
    proc.detach();
    done = true;
  }
};

namespace {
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
  int release_r() { return std::exchange(r, -1); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
}  // namespace

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::expected<Child, std::error_code> Child::start(asio::any_io_executor ex, const std::string& program,
                                                   const std::vector<std::string>& args, Output output) {
  FdPair out, err;
  if (output == Output::piped && (!out.open() || !err.open())) return std::unexpected(std::error_code(errno, std::system_category()));

  // posix_spawn rather than fork: this process has many threads, and the child must not run
  // anything of ours between fork and exec.
  FileActions fa;
  if (output == Output::piped) {
    posix_spawn_file_actions_adddup2(&fa.fa, out.w, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa.fa, err.w, STDERR_FILENO);
  }
  posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &fa.fa, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

  auto impl = std::make_unique<Impl>(ex, pid);
  if (output == Output::piped) {
    ::close(std::exchange(out.w, -1));
    ::close(std::exchange(err.w, -1));
    impl->out = std::make_unique<Pipe>(ex, out.release_r());
    impl->err = std::make_unique<Pipe>(ex, err.release_r());
  }
  return Child(std::move(impl));
}

int Child::pid() const { return impl_->proc.id(); }
std::unique_ptr<Pipe> Child::take_stdout() { return std::move(impl_->out); }
std::unique_ptr<Pipe> Child::take_stderr() { return std::move(impl_->err); }

asio::awaitable<std::expected<ExitStatus, std::error_code>> Child::wait() {
  if (impl_->done) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  boost::system::error_code ec;
  co_await impl_->proc.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(std::error_code(ec));
  ExitStatus st{impl_->proc.native_exit_code()};
  impl_->proc.detach();
  impl_->done = true;
  co_return st;
}

void Child::kill() {
  if (!impl_->done) impl_->kill_and_reap();
}

void Child::abandon() {
  if (impl_->done) return;
  auto impl = std::move(impl_);
  spawn([](std::unique_ptr<Impl> owned) -> asio::awaitable<void> {
    boost::system::error_code ec;
    co_await owned->proc.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      owned->proc.detach();
      owned->done = true;
    }
  }(std::move(impl)));
}

// ---- whole-output runs ----

namespace {
asio::awaitable<std::expected<std::string, std::error_code>> read_all(Pipe& pipe) {
  std::string data;
  std::array<char, 8192> buf;
  for (;;) {
    auto n = co_await pipe.read_some(buf);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return data;
    data.append(buf.data(), *n);
  }
}

asio::awaitable<Collected> collect_on_strand(std::string program, std::vector<std::string> args,
                                             std::chrono::steady_clock::duration limit, OnOverrun overrun) {
  using namespace asio::experimental::awaitable_operators;
  Collected result;
  auto ex = co_await asio::this_coro::executor;
  auto child = Child::start(ex, program, args, Output::piped);
  if (!child) {
    result.end = Collected::End::spawn_failed;
    result.error = child.error();
    co_return result;
  }
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  auto all = [&]() -> asio::awaitable<std::tuple<std::expected<std::string, std::error_code>,
                                                 std::expected<std::string, std::error_code>,
                                                 std::expected<ExitStatus, std::error_code>>> {
    co_return co_await (read_all(*out) && read_all(*err) && child->wait());
  };
  auto r = co_await with_timeout(all(), limit);
  if (!r) {
    result.end = Collected::End::timed_out;
    if (overrun == OnOverrun::kill) child->kill();
    else child->abandon();
    co_return result;
  }
  auto& [o, e, st] = *r;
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
                                   std::chrono::steady_clock::duration limit, OnOverrun overrun) {
  // One strand per run: the pipes and the process handle are touched from one place at a time.
  auto strand = asio::make_strand(executor());
  co_return co_await asio::co_spawn(strand, collect_on_strand(std::move(program), std::move(args), limit, overrun),
                                    asio::use_awaitable);
}

asio::awaitable<std::expected<ExitStatus, std::error_code>> run_inherited(std::string program,
                                                                          std::vector<std::string> args) {
  auto child = Child::start(co_await asio::this_coro::executor, program, args, Output::inherited);
  if (!child) co_return std::unexpected(child.error());
  co_return co_await child->wait();
}

std::optional<std::string> find_in_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the current directory.
    std::filesystem::path candidate = dir.empty() ? std::filesystem::path(name) : std::filesystem::path(dir) / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate.string();
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace vindle::runtime
