#pragma once
// The Docker Engine API client: plain HTTP/1.1 over a Unix-domain socket or TCP, one connection per
// operation, a fixed API version, and the engine's failures as the texts the user sees.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vindle::docker {

inline constexpr std::string_view DOCKER_API_VERSION = "1.45";
inline constexpr std::chrono::seconds DOCKER_CLIENT_TIMEOUT{120};

// A failure of the client: what kind it is, for the callers that decide on it, and the text that
// ends up in `AppError::Docker`.
struct ClientError {
  enum class Kind {
    timeout,  // a time limit passed
    io,       // no engine at the address, or the exchange broke
    status,   // the engine answered with a refusal
    decode,   // a success answer that does not read as what was asked for
  };
  Kind kind;
  std::string text;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

inline std::unexpected<ClientError> client_error(ClientError::Kind kind, std::string text) {
  return std::unexpected(ClientError{kind, std::move(text)});
}

struct UnixTransport {
  std::string path;
};
struct TcpTransport {
  std::string address;  // "host:port" as the user wrote it
};

// What `connect` hands to an operation. It holds no socket: each request opens its own.
struct Connection {
  std::variant<UnixTransport, TcpTransport> transport;
  // Bounds the wait for the status line and headers; the body has no time limit.
  std::chrono::steady_clock::duration head_limit = DOCKER_CLIENT_TIMEOUT;
};

// A Unix-socket handle; fails with "Socket not found: {}" when the path does not exist.
ClientResult<Connection> unix_connection(std::string path);
// A TCP handle; makes no contact, so a wrong address shows only when a request fails.
Connection tcp_connection(std::string address);

// Form-encoded query pairs, kept in the order they were added.
class Query {
 public:
  Query& add(std::string_view key, std::string_view value);
  Query& add(std::string_view key, bool value);
  Query& add(std::string_view key, std::int64_t value);
  Query& add(std::string_view key, const char* value) { return add(key, std::string_view(value)); }
  bool empty() const { return pairs_.empty(); }
  std::string encode() const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

struct Request {
  std::string method;  // "GET", "POST", "DELETE"
  std::string path;    // after the version prefix, segments already encoded: "/containers/abc/start"
  Query query = {};
};

// `text` percent-encoded as exactly one path segment (only unreserved characters stay as they are).
std::string path_segment(std::string_view text);
// "/v1.45" + path, then "?" and the query when there is one.
std::string request_target(const Request& request);

// The text for a refused request: the engine's `message`, the whole body when it has none, or the
// JSON reader's error when the body is not JSON.
std::string status_error_text(unsigned status, std::string_view body);

// Sends `request` and reads the whole body of a success answer; a body over 256 MiB (declared or
// read) fails with "read body: body limit exceeded".
boost::asio::awaitable<ClientResult<std::string>> fetch(Connection connection, Request request);
// The same under one limit for the whole exchange (head and body); nullopt when the limit passed first.
boost::asio::awaitable<std::optional<ClientResult<std::string>>> fetch_within(
    Connection connection, Request request, std::chrono::steady_clock::duration limit);

// Ends a stream's connection at once, from the executor the stream's owner runs on: the connect,
// head or read that waits fails, and nothing more is read. The client points it at the socket it
// holds at each moment; the owner keeps it as long as the stream.
class StreamCloser {
 public:
  void close();
  bool closed() const { return closed_; }

  // For the client: the socket's close while one is held.
  void hold(std::function<void()> close) { close_ = std::move(close); }
  void release() { close_ = nullptr; }

 private:
  std::function<void()> close_;
  bool closed_ = false;
};

// A success answer whose body is read piece by piece as it arrives (chunked or not).
class BodyStream {
 public:
  struct State;
  explicit BodyStream(std::unique_ptr<State> state);
  BodyStream(BodyStream&&) noexcept;
  BodyStream& operator=(BodyStream&&) noexcept;
  ~BodyStream();

  // The answer's Content-Type, empty when the engine sent none.
  std::string_view content_type() const;
  // The next piece of the body; nullopt at its end.
  boost::asio::awaitable<ClientResult<std::optional<std::string>>> next();

 private:
  std::unique_ptr<State> state_;
};

// Sends `request`, waits for a success head and hands over the body as a stream. `closer`, when
// given, can end it at any step.
boost::asio::awaitable<ClientResult<BodyStream>> open_stream(Connection connection, Request request,
                                                             std::shared_ptr<StreamCloser> closer = nullptr);

}  // namespace vindle::docker
