#pragma once
// Splitting the engine's streamed bodies into items: JSON records of the event stream, and the
// frames of a container's log.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::docker {

// The most a stream item may hold while it is put together (an event record, a log frame): the
// engine's own are a few kilobytes, and an item that never ends must not take all memory.
inline constexpr std::size_t STREAM_ITEM_LIMIT = 16 * 1024 * 1024;
inline constexpr std::string_view RECORD_LIMIT_TEXT = "read body: record limit exceeded";
inline constexpr std::string_view FRAME_LIMIT_TEXT = "read body: frame limit exceeded";

// Cuts a stream of concatenated JSON values (objects, arrays, or scalars separated by blanks) into
// one text per value, whatever the read boundaries were.
class JsonRecordSplitter {
 public:
  explicit JsonRecordSplitter(std::size_t limit = STREAM_ITEM_LIMIT) : limit_(limit) {}
  // Appends each record that `bytes` completes to `records`. False when the unfinished record
  // outgrew the limit: it is dropped, and the stream cannot be read on.
  bool feed(std::string_view bytes, std::vector<std::string>& records);
  // What is left of an unfinished record at the end of the stream (empty when nothing is).
  std::string take_rest();

 private:
  std::size_t limit_;
  std::string pending_;
  int depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool scalar_ = false;
};

// The engine's log body: 8-byte frame headers (stream, 0, 0, 0, big-endian length) before each
// payload when the answer is multiplexed, plain bytes when the container has a TTY.
class LogDemuxer {
 public:
  enum class Kind { unknown, multiplexed, raw };

  // From the answer's Content-Type; without one the first header decides.
  static Kind kind_of(std::string_view content_type);
  explicit LogDemuxer(Kind kind, std::size_t limit = STREAM_ITEM_LIMIT) : kind_(kind), limit_(limit) {}

  // Feeds bytes; `emit` gets each item as UTF-8 text (invalid sequences replaced). False when a
  // frame declares more than the limit: nothing of it is kept, and the stream cannot be read on.
  template <class Emit>
  bool feed(std::string_view bytes, Emit&& emit) {
    std::string item;
    return feed_impl(
        bytes, [&](std::string_view text) { emit(text); }, item);
  }
  // The end of the stream: what is left (a partial frame's payload, an incomplete UTF-8 tail).
  template <class Emit>
  void finish(Emit&& emit) {
    std::string item;
    finish_impl([&](std::string_view text) { emit(text); }, item);
  }

  Kind kind() const { return kind_; }

 private:
  struct EmitRef {
    void* object;
    void (*call)(void*, std::string_view);
    void operator()(std::string_view text) const { call(object, text); }
  };
  template <class F>
  static EmitRef ref(F& f) {
    return {&f, [](void* o, std::string_view t) { (*static_cast<F*>(o))(t); }};
  }
  template <class F>
  bool feed_impl(std::string_view bytes, F&& f, std::string& item) {
    return feed_bytes(bytes, ref(f), item);
  }
  template <class F>
  void finish_impl(F&& f, std::string& item) {
    finish_bytes(ref(f), item);
  }

  bool feed_bytes(std::string_view bytes, EmitRef emit, std::string& item);
  void finish_bytes(EmitRef emit, std::string& item);
  void emit_text(std::string_view bytes, EmitRef emit, std::string& item);

  Kind kind_;
  std::size_t limit_;
  std::string pending_;         // unparsed bytes: a partial header or payload, an incomplete UTF-8 tail
  std::size_t frame_left_ = 0;  // multiplexed: bytes of the current payload still to come
  bool in_frame_ = false;
};

}  // namespace vindle::docker
