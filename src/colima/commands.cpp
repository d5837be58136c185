#include "colima/commands.hpp"

// g++ 12 reports a false mismatch between Asio's coroutine frame allocator and its delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "colima/cleanup_options.hpp"
#include "colima/binary.hpp"
#include "colima/settings.hpp"
#include "colima/status.hpp"
#include "paths.hpp"
#include "runtime/process.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timeout.hpp"
#include "shell/backlog.hpp"
#include "text/utf8.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <cstring>
#include <set>
#include <unistd.h>

namespace vindle::colima {

namespace asio = boost::asio;
using json::Json;
using text::lossy_utf8;
using text::trim_unicode_space;
using text::utf8_prefix;
using text::valid_utf8;

std::string output_chunk_json(std::string_view stream, std::string_view line) {
  std::string out;
  out.reserve(line.size() + 32);
  out += "{\"stream\":";
  out += Json(stream).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ",\"line\":";
  out += Json(line).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '}';
  return out;
}

void emit(const shell::AppHandle& app, std::string_view stream, std::string_view line) {
  if (app) app->emit("colima:output", output_chunk_json(stream, line));
}

// ---- the streaming runner ----

namespace {
// One reader of a run: it owns its pipe; the run waits for `done` (the timer is the wake-up call).
struct Reader {
  std::unique_ptr<runtime::Pipe> pipe;
  std::shared_ptr<shell::Backlog> backlog;  // the run's, shared by its two readers
  asio::steady_timer wake;
  bool done = false;
  // Once the run stops waiting for the pipe's end: the bytes still to be read, after which the
  // reader stops as at the end of the stream.
  std::optional<std::size_t> budget;
  bool paused = false;  // waiting for the page, not for the pipe
  std::optional<std::string> last_error_line;
  Reader(asio::any_io_executor ex, std::unique_ptr<runtime::Pipe> p, std::shared_ptr<shell::Backlog> b)
      : pipe(std::move(p)), backlog(std::move(b)), wake(ex) {}
};

asio::awaitable<void> stream_lines(shell::AppHandle app, std::shared_ptr<Reader> r, std::string_view stream,
                                   bool keep_last) {
  std::array<char, 8192> buf;
  std::size_t pos = 0, end = 0;
  std::string line;
  // A bad byte costs its character, never the rest of the stream: colima's later lines still come,
  // and its writes do not fail on a closed pipe.
  std::string repaired;
  auto send = [&](std::string_view text) {
    if (!valid_utf8(text)) text = repaired = lossy_utf8(text);
    if (app) app->emit_counted("colima:output", output_chunk_json(stream, text), r->backlog);
    if (keep_last) {
      auto t = trim_unicode_space(text);
      if (!t.empty()) r->last_error_line = std::string(t);
    }
  };
  // A line longer than MAX_LINE_BYTES goes out in pieces of at most that size, as soon as each is
  // complete: a program that never ends its line (a progress display redrawn with "\r") costs no
  // more memory than one piece. `open` says whether a final "\r" may still turn out to be the
  // line's ending, which is not part of it.
  auto send_pieces = [&](bool open) {
    while (line.size() - (open && !line.empty() && line.back() == '\r' ? 1 : 0) > MAX_LINE_BYTES) {
      std::size_t cut = utf8_prefix(line, MAX_LINE_BYTES);
      send(std::string_view(line).substr(0, cut));
      line.erase(0, cut);
    }
  };
  auto send_last = [&] {
    send_pieces(false);
    if (!line.empty()) send(line);
  };
  for (;;) {
    if (pos == end) {
      // The pipe is read on only while the page keeps up with the lines already sent.
      r->paused = true;
      co_await shell::room(r->backlog);
      r->paused = false;
      if (r->budget && *r->budget == 0) {
        send_last();
        break;
      }
      // Only a read that starts after the budget was set takes from it: one that began before took
      // bytes the budget, measured as what the pipe still held, never counted.
      const bool counted = r->budget.has_value();
      auto n = co_await r->pipe->read_some(std::span(buf).first(std::min(buf.size(), r->budget.value_or(buf.size()))));
      if (!n) break;  // a read error ends this stream only
      if (*n == 0) {
        send_last();  // the last line had no line ending
        break;
      }
      if (counted && r->budget) *r->budget -= std::min(*n, *r->budget);
      pos = 0;
      end = *n;
    }
    const char* start = buf.data() + pos;
    const void* nl = std::memchr(start, '\n', end - pos);
    if (!nl) {
      line.append(start, end - pos);
      pos = end;
      send_pieces(true);
      continue;
    }
    std::size_t len = static_cast<const char*>(nl) - start;
    line.append(start, len);
    pos += len + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    send_pieces(false);
    send(line);
    line.clear();
  }
  r->pipe->close();
}

std::shared_ptr<Reader> start_reader(asio::any_io_executor strand, shell::AppHandle app,
                                     std::unique_ptr<runtime::Pipe> pipe, std::shared_ptr<shell::Backlog> backlog,
                                     std::string_view stream, bool keep_last) {
  auto r = std::make_shared<Reader>(strand, std::move(pipe), std::move(backlog));
  asio::co_spawn(strand, stream_lines(std::move(app), r, stream, keep_last), [r](std::exception_ptr e) {
    r->done = true;
    r->wake.cancel();
    runtime::log_task_exception(e);
  });
  return r;
}

// Waits for a reader until `deadline`. Past it, the reader takes what the pipe holds then (written
// while the run was waited for, however long the page takes to receive it) and stops; a reader
// waiting on an empty pipe that someone still holds open has its pipe closed.
asio::awaitable<void> join(std::shared_ptr<Reader> r, std::chrono::steady_clock::time_point deadline) {
  boost::system::error_code ec;
  if (!r->done) {
    r->wake.expires_at(deadline);
    co_await r->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (!r->done) {
    r->budget = r->pipe->pending();
    if (*r->budget == 0 && !r->paused) r->pipe->close();
    while (!r->done) {
      r->wake.expires_after(std::chrono::seconds(1));
      co_await r->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

asio::awaitable<Result<void>> run_on_strand(shell::AppHandle app, std::vector<std::string> args,
                                            std::chrono::steady_clock::duration limit,
                                            std::chrono::steady_clock::duration grace) {
  auto bin = resolve_binary();
  if (!bin) co_return fail(bin.error());
  std::string label = args.empty() ? "colima" : args.front();
  emit(app, "system", "$ colima " + joined(args));

  auto strand = co_await asio::this_coro::executor;
  auto child = runtime::Child::start(strand, *bin, args, runtime::Output::piped);
  if (!child) co_return fail(AppError::Colima{"spawn colima: " + runtime::error_text(child.error())});
  auto backlog = std::make_shared<shell::Backlog>();
  auto out = start_reader(strand, app, child->take_stdout(), backlog, "stdout", false);
  auto err = start_reader(strand, app, child->take_stderr(), backlog, "stderr", true);

  auto waited = co_await runtime::with_timeout(child->wait(), limit);
  if (!waited) {
    child->kill();
    auto deadline = std::chrono::steady_clock::now() + grace;
    co_await join(out, deadline);
    co_await join(err, deadline);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    emit(app, "system", "✗ colima " + label + " timed out after " + std::to_string(secs) + "s — killed");
    co_return fail(AppError::ColimaTimeout{label, static_cast<std::uint64_t>(secs)});
  }
  if (!*waited) co_return fail(AppError::Colima{"wait: " + runtime::error_text(waited->error())});

  auto deadline = std::chrono::steady_clock::now() + grace;
  co_await join(out, deadline);
  co_await join(err, deadline);
  const runtime::ExitStatus status = **waited;
  if (status.success()) {
    emit(app, "system", "✓ done");
    co_return Result<void>{};
  }
  std::string message = err->last_error_line ? *err->last_error_line : "exit " + runtime::describe(status);
  emit(app, "system", "✗ colima exited: " + message);
  co_return fail(AppError::Colima{message});
}
}  // namespace

asio::awaitable<Result<void>> run_streaming_with(shell::AppHandle app, std::vector<std::string> args,
                                                 std::chrono::steady_clock::duration limit,
                                                 std::chrono::steady_clock::duration grace) {
  // The run, its readers and the process handle share one strand.
  auto strand = asio::make_strand(runtime::executor());
  co_return co_await asio::co_spawn(strand, run_on_strand(std::move(app), std::move(args), limit, grace),
                                    asio::use_awaitable);
}

asio::awaitable<Result<void>> run_streaming(shell::AppHandle app, std::vector<std::string> args) {
  co_return co_await run_streaming_with(std::move(app), std::move(args), STREAMING_TIMEOUT, READER_GRACE);
}

// ---- lifecycle ----

namespace {
template <class T, std::size_t N>
json::Decoded<T> decode_sizes(const Json& v, std::string_view type, const std::array<std::string_view, N>& keys) {
  std::array<std::uint32_t, N> vals{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    // Values in the object's own order first, then the missing keys in field order.
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (it.key() != keys[i]) continue;
        auto n = json::to_u32(it.value());
        if (!n) return std::unexpected(n.error());
        vals[i] = *n;
        seen[i] = true;
      }
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i]) return std::unexpected(json::missing_field(keys[i]));
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= v.size())
        return std::unexpected(
            json::invalid_length(v.size(), "struct " + std::string(type) + " with " + std::to_string(N) + " elements"));
      auto n = json::to_u32(v[i]);
      if (!n) return std::unexpected(n.error());
      vals[i] = *n;
    }
    if (v.size() > N) return std::unexpected(json::invalid_length(v.size(), "fewer elements in array"));
  } else {
    return std::unexpected(json::invalid_type(v, "struct " + std::string(type)));
  }
  if constexpr (N == 3) return T{vals[0], vals[1], vals[2]};
  else return T{vals[0], vals[1]};
}
}  // namespace

json::Decoded<StartArgs> decode_start_args(const Json& v) {
  return decode_sizes<StartArgs, 3>(v, "StartArgs", {"cpu", "memory_gib", "disk_gib"});
}
json::Decoded<RestartArgs> decode_restart_args(const Json& v) {
  return decode_sizes<RestartArgs, 2>(v, "RestartArgs", {"cpu", "memory_gib"});
}

std::vector<std::string> start_command(const StartArgs& a) {
  return {"start",
          "--profile",
          "default",
          "--cpu",
          std::to_string(a.cpu),
          "--memory",
          std::to_string(a.memory_gib),
          "--disk",
          std::to_string(a.disk_gib)};
}
std::vector<std::string> stop_command() { return {"stop", "--profile", "default"}; }
std::vector<std::string> restart_command(const RestartArgs& a) {
  return {"restart", "--profile", "default", "--cpu", std::to_string(a.cpu), "--memory", std::to_string(a.memory_gib)};
}
std::vector<std::string> delete_command() { return {"delete", "--force", "--profile", "default"}; }

namespace {
asio::awaitable<Result<void>> run_and_announce(shell::AppHandle app, std::vector<std::string> args) {
  auto r = co_await run_streaming(app, std::move(args));
  if (!r) co_return r;
  std::string profile = "default";
  ColimaStatus status = co_await fetch(std::move(profile));
  if (app) app->emit("colima:status", status_to_json(status));
  co_return Result<void>{};
}
}  // namespace

asio::awaitable<Result<void>> colima_start(shell::AppHandle app, StartArgs args) {
  auto command = start_command(args);
  co_return co_await run_and_announce(std::move(app), std::move(command));
}
asio::awaitable<Result<void>> colima_stop(shell::AppHandle app) {
  auto command = stop_command();
  co_return co_await run_and_announce(std::move(app), std::move(command));
}
asio::awaitable<Result<void>> colima_restart(shell::AppHandle app, RestartArgs args) {
  auto command = restart_command(args);
  co_return co_await run_and_announce(std::move(app), std::move(command));
}
asio::awaitable<Result<void>> colima_delete(shell::AppHandle app) {
  auto command = delete_command();
  co_return co_await run_and_announce(std::move(app), std::move(command));
}

// ---- clean-up ----

std::string cleanup_report_json(const CleanupReport& r) {
  std::string out = "{\"killed_pids\":[";
  for (std::size_t i = 0; i < r.killed_pids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(r.killed_pids[i]);
  }
  out += "],\"state_cleared\":";
  out += r.state_cleared ? "true" : "false";
  return out + "}";
}

namespace {
// Lines at "\n", a "\r" before it dropped; no empty line after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}
}  // namespace

std::vector<std::uint32_t> parse_pgrep_output(std::string_view text) {
  std::vector<std::uint32_t> pids;
  std::string decoded = lossy_utf8(text);
  for (auto raw : split_lines(decoded)) {
    auto line = trim_unicode_space(raw);
    if (line.starts_with('+')) line.remove_prefix(1);
    if (line.empty()) continue;
    std::uint64_t n = 0;
    bool ok = true;
    for (char c : line) {
      // Leading zeros are digits like any other; a value past the limit stays past it.
      if (c < '0' || c > '9' || n > 0xFFFFFFFFu) {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (ok && n <= 0xFFFFFFFFu) pids.push_back(static_cast<std::uint32_t>(n));
  }
  return pids;
}

std::uint32_t read_pid_max(const std::string& file) {
  auto text = read_whole_file(file);
  if (!text) return FALLBACK_PID_MAX;
  auto digits = trim_unicode_space(*text);
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9' || n > 0x7FFFFFFFu) return FALLBACK_PID_MAX;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Anything `kill` could read as negative is no pid_max.
  if (digits.empty() || n == 0 || n > 0x7FFFFFFFu) return FALLBACK_PID_MAX;
  return static_cast<std::uint32_t>(n);
}

asio::awaitable<CleanupReport> cleanup_with(shell::AppHandle app, CleanupOptions opt) {
  CleanupReport report;
  emit(app, "system", "$ scanning for stale colima/lima processes");
  const std::uint32_t self = static_cast<std::uint32_t>(opt.own_pid ? *opt.own_pid : ::getpid());
  const std::uint32_t pid_max = read_pid_max();

  std::set<std::uint32_t> found;
  for (const auto& pattern : opt.patterns) {
    auto pgrep = runtime::find_in_path("pgrep");
    if (!pgrep) continue;
    // An overrunning pgrep is left to finish on its own (and reaped then), not killed.
    // Named before co_await: g++ 12 destroys a braced temporary that owns memory twice there.
    std::vector<std::string> pgrep_args{"-f", pattern};
    auto run = co_await runtime::collect(*pgrep, std::move(pgrep_args), opt.pgrep_timeout, runtime::OnOverrun::abandon,
                                         runtime::COLLECT_KEEP_BYTES);
    if (run.end != runtime::Collected::End::exited || !run.status.success()) continue;
    // Never 0 (`kill -9 0` would end this program's own process group), nor past pid_max.
    for (auto pid : parse_pgrep_output(run.out))
      if (pid != self && pid >= 1 && pid <= pid_max) found.insert(pid);
  }

  for (auto pid : found) {
    // Whatever becomes of the kill, the pid is listed.
    if (auto kill = runtime::find_in_path("kill")) {
      std::vector<std::string> kill_args{"-9", std::to_string(pid)};
      co_await runtime::run_inherited(*kill, std::move(kill_args));
    }
    report.killed_pids.push_back(pid);
  }
  if (report.killed_pids.empty()) {
    emit(app, "system", "  no stale processes found");
  } else {
    std::string ids;
    for (auto pid : report.killed_pids) {
      if (!ids.empty()) ids += ", ";
      ids += std::to_string(pid);
    }
    std::size_t n = report.killed_pids.size();
    emit(app, "system", "  killed " + std::to_string(n) + " stale process" + (n == 1 ? "" : "es") + ": " + ids);
  }

  co_await runtime::sleep_for(opt.settle_delay);

  emit(app, "system", "$ colima stop --force --profile default (clears state files)");
  auto bin = resolve_binary();
  if (!bin) {
    emit(app, "system", "  colima binary not found — skipping state cleanup");
    co_return report;
  }
  std::vector<std::string> stop_args{"stop", "--force", "--profile", "default"};
  auto run = co_await runtime::collect(*bin, std::move(stop_args), opt.force_stop_timeout, runtime::OnOverrun::kill,
                                       runtime::COLLECT_KEEP_BYTES);
  switch (run.end) {
    case runtime::Collected::End::spawn_failed:
    case runtime::Collected::End::wait_failed:
      emit(app, "system", "✗ colima stop failed: " + runtime::error_text(run.error));
      co_return report;
    case runtime::Collected::End::timed_out: {
      auto secs = std::chrono::duration_cast<std::chrono::seconds>(opt.force_stop_timeout).count();
      emit(app, "system", "✗ colima stop timed out after " + std::to_string(secs) + "s — state may still be stale");
      co_return report;
    }
    case runtime::Collected::End::exited: break;
  }
  std::string err_text = lossy_utf8(run.err), out_text = lossy_utf8(run.out);
  for (auto line : split_lines(err_text)) emit(app, "stderr", line);
  for (auto line : split_lines(out_text)) emit(app, "stdout", line);
  if (run.status.success()) {
    emit(app, "system", "✓ state cleared");
    report.state_cleared = true;
  } else {
    emit(app, "system", "  colima stop returned non-zero (may be benign — already stopped)");
  }
  co_return report;
}

asio::awaitable<CleanupReport> cleanup_stale_processes(shell::AppHandle app) {
  CleanupOptions options;
  co_return co_await cleanup_with(std::move(app), std::move(options));
}

}  // namespace vindle::colima
