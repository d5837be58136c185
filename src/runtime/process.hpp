#pragma once
// Child processes on the runtime: output and error streams piped (or left as ours), standard input
// inherited, each in a process group of its own; a kill (SIGKILL) ends the whole group, and a child
// still running when its handle goes away is killed that way, so that nothing it started is left behind.
// Every child is reaped when its handle goes away: none becomes a lasting zombie.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace vindle::runtime {

// How a child ended, as waitpid reported it.
struct ExitStatus {
  int raw = 0;

  bool success() const;
  std::optional<int> code() const;    // the exit code, when it exited
  std::optional<int> signal() const;  // the signal number, when a signal ended it
  bool core_dumped() const;
};

// "exit status: 1", or "signal: 9 (SIGKILL)" with " (core dumped)" where that applies.
std::string describe(const ExitStatus& status);

// The system's text for an error code ("No such file or directory").
std::string error_text(const std::error_code& ec);

// The reading end of a pipe from a child. Not thread-safe: use it from one strand.
class Pipe {
 public:
  Pipe(boost::asio::any_io_executor ex, int fd);
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Reads what is there (at most buf.size() bytes); 0 at the end of the stream.
  boost::asio::awaitable<std::expected<std::size_t, std::error_code>> read_some(std::span<char> buf);
  // How many bytes are waiting to be read now.
  std::size_t pending() const;
  // Closes the pipe; a read in progress ends with an error.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class Output { piped, inherited };

class Child {
 public:
  // Starts `program` with `args` (without the program name). With Output::piped its output and
  // error streams each go to a new pipe; standard input is always ours. Descriptors of this process
  // other than the standard three are not passed on. The child leads a new process group and starts
  // with every signal at its default disposition and none blocked.
  static std::expected<Child, std::error_code> start(boost::asio::any_io_executor ex, const std::string& program,
                                                     const std::vector<std::string>& args, Output output);

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // kills the group when the process still runs; reaps the process

  int pid() const;

  // The pipes, once each (null with Output::inherited or when already taken).
  std::unique_ptr<Pipe> take_stdout();
  std::unique_ptr<Pipe> take_stderr();

  // Waits for the process to end. It is reaped when the handle goes or at kill(): until then its
  // group can still be named, and nobody else can have its pid.
  boost::asio::awaitable<std::expected<ExitStatus, std::error_code>> wait();

  // SIGKILL to its whole group (also after the process itself has ended), then reap.
  void kill();

  // Gives up on the process without killing it: it is reaped in the background once it ends.
  void abandon();

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The outcome of a run whose streams are collected whole.
struct Collected {
  enum class End { exited, spawn_failed, wait_failed, timed_out };
  End end = End::exited;
  ExitStatus status;      // End::exited
  std::error_code error;  // spawn_failed, wait_failed
  std::string out;
  std::string err;
};

// What happens to a child that passes its limit in `collect`.
enum class OnOverrun { kill, abandon };

// What the runs of colima and pgrep keep of each stream: their answers are a few lines.
inline constexpr std::size_t COLLECT_KEEP_BYTES = 1024 * 1024;

// Runs `program` with both streams piped and waits, under `limit`, until it has ended and both
// streams have been read to their end. The first `keep` bytes of each stream are kept, and the rest
// is read and dropped, so that a child that writes without end costs no memory. On a time-out the
// child is killed (or abandoned) and nothing of its output is kept.
boost::asio::awaitable<Collected> collect(std::string program, std::vector<std::string> args,
                                          std::chrono::steady_clock::duration limit,
                                          OnOverrun overrun = OnOverrun::kill,
                                          std::size_t keep = std::numeric_limits<std::size_t>::max());

// Runs `program` with our own standard streams and waits for it without a limit.
boost::asio::awaitable<std::expected<ExitStatus, std::error_code>> run_inherited(std::string program,
                                                                                 std::vector<std::string> args);

// Looks `name` up in the directories of PATH: the first regular file (links followed) that we may
// execute and that `pass_over` (when given) does not refuse. Nothing when PATH is unset.
std::optional<std::string> find_in_path(const std::string& name,
                                        const std::function<bool(const std::string&)>& pass_over = {});

}  // namespace vindle::runtime
