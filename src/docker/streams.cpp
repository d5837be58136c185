/*
 * Splits the engine's streamed bodies into items across arbitrary read boundaries.
 * JsonRecordSplitter keeps its bracket depth and its string, escape and scalar flags between
 * feeds, so a record cut across reads still completes, and take_rest hands back what is left once
 * the stream ends. LogDemuxer either passes plain text through, holding back an incomplete UTF-8
 * tail, or rebuilds multiplexed frames from their 8-byte headers; when the kind is unknown, the
 * first eight bytes decide it. Both refuse an item larger than their limit by returning false, and
 * finish is meant to follow the last feed.
 */
#include "docker/streams.hpp"
#include "text/utf8.hpp"

namespace vindle::docker {

// ---- JSON records --------------------------------------------------------------------------------

bool JsonRecordSplitter::feed(std::string_view bytes, std::vector<std::string>& records) {
  std::size_t start = 0;  // where the part of `bytes` that belongs to the current record begins
  // Moves the bytes from `start` to `end`, joined to whatever earlier reads left in pending_, out
  // as one record.
  auto finish = [&](std::size_t end) {
    pending_.append(bytes.data() + start, end - start);
    records.push_back(std::move(pending_));
    // Clearing after the move puts pending_ in a known empty state for reuse.
    pending_.clear();
    start = end;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (in_string_) {
      // The escape flag keeps a backslashed quote, as in "a\"b", from ending the string.
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '"') {
        in_string_ = false;
        // A string at depth 0 that is not part of a scalar is a whole record by itself.
        if (depth_ == 0 && !scalar_) finish(i + 1);  // a top-level string
      }
      continue;
    }
    bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    // This is a record boundary: nothing is pending and no byte of this read has been taken yet.
    if (depth_ == 0 && !scalar_ && pending_.empty() && start == i) {
      if (blank) {
        start = i + 1;
        continue;
      }
      if (c == '{' || c == '[') {
        depth_ = 1;
        continue;
      }
      if (c == '"') {
        in_string_ = true;
        continue;
      }
      // Any other byte starts a scalar such as a number or true. It ends only at a blank or at the
      // start of the next value, so a scalar at the very end stays pending until take_rest.
      scalar_ = true;
      continue;
    }
    if (scalar_) {
      if (blank || c == '{' || c == '[' || c == '"') {
        scalar_ = false;
        finish(i);
        // For example, in "12 {" the blank finishes "12", and stepping back lets the boundary
        // branch skip that blank.
        --i;  // this byte starts (or separates) the next record
      }
      continue;
    }
    if (c == '"') in_string_ = true;
    else if (c == '{' || c == '[') ++depth_;
    else if (c == '}' || c == ']') {
      // Brackets are only counted, not matched by kind.
      if (--depth_ == 0) finish(i + 1);
    }
  }
  // Only the unfinished tail counts toward the limit; records completed in this read are already
  // out.
  if (pending_.size() + (bytes.size() - start) > limit_) {
    std::string().swap(pending_);  // the memory goes back now, not when the splitter goes
    depth_ = 0;
    in_string_ = escape_ = scalar_ = false;
    return false;
  }
  pending_.append(bytes.data() + start, bytes.size() - start);
  return true;
}

std::string JsonRecordSplitter::take_rest() {
  std::string rest = std::move(pending_);
  pending_.clear();
  depth_ = 0;
  in_string_ = escape_ = scalar_ = false;
  // Leading blanks are dropped, and an all-blank rest gives an empty string.
  auto first = rest.find_first_not_of(" \n\r\t");
  return first == std::string::npos ? std::string() : rest.substr(first);
}

// ---- log frames ----------------------------------------------------------------------------------

LogDemuxer::Kind LogDemuxer::kind_of(std::string_view content_type) {
  // Parameters after ';' and trailing spaces are ignored, so "application/vnd.docker.raw-stream;
  // charset=utf-8" gives raw.
  auto semi = content_type.find(';');
  auto type = content_type.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  if (type == "application/vnd.docker.multiplexed-stream") return Kind::multiplexed;
  if (type == "application/vnd.docker.raw-stream") return Kind::raw;
  return Kind::unknown;
}

void LogDemuxer::emit_text(std::string_view bytes, EmitRef emit, std::string& item) {
  if (bytes.empty()) return;
  item.clear();
  text::append_lossy_utf8(item, bytes);
  emit(item);
}

bool LogDemuxer::feed_bytes(std::string_view bytes, EmitRef emit, std::string& item) {
  if (kind_ == Kind::unknown) {
    pending_.append(bytes);
    if (pending_.size() < 8) return true;
    auto b = [&](int i) { return static_cast<unsigned char>(pending_[static_cast<std::size_t>(i)]); };
    // A first byte of 0 to 3 followed by three zero bytes looks like a frame header. The buffered
    // bytes are then fed again under the chosen kind, which recurses only once because kind_ is
    // now set.
    kind_ = (b(0) <= 3 && b(1) == 0 && b(2) == 0 && b(3) == 0) ? Kind::multiplexed : Kind::raw;
    std::string buffered = std::move(pending_);
    pending_.clear();
    return feed_bytes(buffered, emit, item);
  }
  if (kind_ == Kind::raw) {
    std::string_view data = bytes;
    std::string joined;
    if (!pending_.empty()) {
      joined = std::move(pending_) + std::string(bytes);
      pending_.clear();
      data = joined;
    }
    // The incomplete tail is held back so that a character split across reads comes out whole with
    // the next read.
    std::size_t tail = text::incomplete_utf8_tail(data);
    emit_text(data.substr(0, data.size() - tail), emit, item);
    pending_.assign(data.substr(data.size() - tail));
    return true;
  }
  // Multiplexed: one item per whole frame; a frame cut by the reads is put together first.
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!in_frame_) {
      // The header may arrive over several reads, so it is collected in pending_.
      std::size_t need = 8 - pending_.size();
      std::size_t take = std::min(need, bytes.size() - i);
      pending_.append(bytes.data() + i, take);
      i += take;
      if (pending_.size() < 8) return true;
      auto u = [&](int k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(pending_[static_cast<std::size_t>(k)]));
      };
      // The length is big-endian: bytes 00 00 01 00 give 256.
      frame_left_ = (u(4) << 24) | (u(5) << 16) | (u(6) << 8) | u(7);
      pending_.clear();
      // The limit is checked before any payload is buffered.
      if (frame_left_ > limit_) {
        frame_left_ = 0;
        return false;
      }
      in_frame_ = true;
      // A zero-length frame emits nothing and goes straight on to the next header.
      if (frame_left_ == 0) {
        in_frame_ = false;
        continue;
      }
    }
    std::size_t take = std::min(frame_left_, bytes.size() - i);
    // When the whole payload is in this read, it is emitted without being copied into pending_.
    if (pending_.empty() && take == frame_left_) {
      emit_text(bytes.substr(i, take), emit, item);  // the whole payload is in this read
    } else {
      pending_.append(bytes.data() + i, take);
      if (take == frame_left_) {
        emit_text(pending_, emit, item);
        pending_.clear();
      }
    }
    i += take;
    frame_left_ -= take;
    if (frame_left_ == 0) in_frame_ = false;
  }
  return true;
}

void LogDemuxer::finish_bytes(EmitRef emit, std::string& item) {
  if (kind_ == Kind::unknown) kind_ = Kind::raw;  // fewer than eight bytes in all: plain text
  // For raw text, pending_ holds the UTF-8 tail; inside a frame, it holds the partial payload. A
  // partial header is dropped.
  if (kind_ == Kind::raw || in_frame_) emit_text(pending_, emit, item);
  pending_.clear();
  in_frame_ = false;
  frame_left_ = 0;
}

}  // namespace vindle::docker
