#include "docker/containers.hpp"

// g++ 12 reports a false mismatch between Asio's coroutine frame allocator and its delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "docker/connect.hpp"
#include "docker/streams.hpp"
#include "runtime/runtime.hpp"
#include "shell/backlog.hpp"
#include "text/utf8.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace vindle::docker {

namespace asio = boost::asio;

// Below this a read is taken to have found all that was there.
constexpr std::size_t LOG_GATHER_BELOW = 16 * 1024;
constexpr auto LOG_GATHER_WAIT = std::chrono::milliseconds(2);
// An item grows past this only by the one frame that takes it there.
constexpr std::size_t LOG_ITEM_JOIN_LIMIT = 1 << 20;

asio::awaitable<Result<void>> stream_logs(shell::AppHandle app, std::string id) {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  std::string event = "logs:" + id;
  auto flag = state::STREAMS().register_stream(id);
  Query query;
  query.add("follow", true).add("stdout", true).add("stderr", true).add("since", std::int64_t{0});
  query.add("until", std::int64_t{0}).add("timestamps", true).add("tail", LOG_TAIL);
  auto request = container_request("GET", id, "logs", std::move(query));
  runtime::spawn(log_stream_task(std::move(app), std::move(event), std::move(id), std::move(*connection),
                                 std::move(request), std::move(flag)));
  co_return Result<void>{};
}

void stop_log_stream(const std::string& id) { state::STREAMS().cancel(id); }

void stop_all_log_streams() { state::STREAMS().cancel_all(); }

asio::awaitable<void> log_stream_task(shell::AppHandle app, std::string event, std::string id, Connection connection,
                                      Request request, state::CancelFlag flag) {
  auto stopped = [&] { return flag->load(std::memory_order_relaxed); };
  // A stop closes the connection at once, on the task's own executor, whatever the task waits
  // for: a container that writes nothing would otherwise hold its connection for good.
  auto closer = std::make_shared<StreamCloser>();
  auto ex = co_await asio::this_coro::executor;
  flag->on_set([ex, weak = std::weak_ptr<StreamCloser>(closer)] {
    asio::post(ex, [weak] {
      if (auto c = weak.lock()) c->close();
    });
  });
  // The socket is read on only while the page keeps up with what was sent.
  auto backlog = std::make_shared<shell::Backlog>();
  auto send = [&](std::string_view text) { app->emit_counted(event, quoted(text), backlog); };
  auto stream = co_await open_stream(std::move(connection), std::move(request), closer);
  if (!stopped()) {
    if (!stream) {
      send("[log stream error] " + text::lossy_utf8(stream.error().text));
    } else {
      LogDemuxer demux(LogDemuxer::kind_of(stream->content_type()));
      asio::steady_timer pause(ex);
      bool seen_stop = false;
      // The frames that one read completes go out as one item: a flooding container sends a
      // frame per line, and an event per line would cost the page far more than the line itself.
      // A text is joined to the item only after a line's end, so that the page, which splits
      // each item at its line ends, sees the same lines as from one item per frame.
      std::string item;
      auto flush = [&] {
        if (!item.empty() && !seen_stop) send(item);
        item.clear();
      };
      auto each = [&](std::string_view text) {
        if (seen_stop || (seen_stop = stopped())) return;
        if (!item.empty() && (item.back() != '\n' || item.size() >= LOG_ITEM_JOIN_LIMIT)) flush();
        item.append(text);
      };
      for (;;) {
        auto piece = co_await stream->next();
        if (stopped()) break;
        if (!piece) {
          send("[log stream error] " + text::lossy_utf8(piece.error().text));
          break;
        }
        if (!*piece) {
          demux.finish(each);
          flush();
          break;
        }
        bool whole = demux.feed(**piece, each);
        if (seen_stop) break;
        flush();
        if (!whole) {
          send("[log stream error] " + std::string(FRAME_LIMIT_TEXT));
          break;
        }
        co_await shell::room(backlog);
        // The engine writes a frame at a time: read at once after a short read, and a flooding
        // container costs a wake-up per line. A moment's wait lets its frames gather, read then in one.
        if ((*piece)->size() < LOG_GATHER_BELOW) {
          pause.expires_after(LOG_GATHER_WAIT);
          boost::system::error_code ignored;
          co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
      }
    }
  }
  flag->on_set(nullptr);
  // Gone from the registry before ":closed" is sent, so whoever sees the end sees it whole.
  state::STREAMS().remove_if_own(id, flag);
  app->emit(event + ":closed", "null");
}

}  // namespace vindle::docker
