#pragma once
// What the quick walks of the list answers share: the reply written through a pointer, and a map of
// texts read as the full reader keeps one.

#include "docker/quick_json.hpp"
#include "json/quote.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::docker::quick {

// The reply, written through a pointer into a string that grows as needed.
class ReplyWriter {
 public:
  explicit ReplyWriter(std::size_t capacity) { grow_to(capacity); }
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow_to(std::max(out_.size() * 2, used() + n));
  }
  void put(char c) { *p_++ = c; }
  void put(std::string_view s) {
    if (s.empty()) return;  // an absent text has no bytes to copy from
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  void put_number(std::int64_t v) { p_ = std::to_chars(p_, end_, v).ptr; }
  // `raw` of a text, quoted; its bytes need no escaping when the text had none.
  void put_text(const Text& t, std::string& scratch, std::string& quoted_scratch) {
    if (!t.escaped) {
      put('"');
      put(t.raw);
      put('"');
      return;
    }
    put_quoted(value_of(t, scratch), quoted_scratch);
  }
  void put_quoted(std::string_view value, std::string& quoted_scratch) {
    quoted_scratch.clear();
    json::append_quoted(quoted_scratch, value);
    put(quoted_scratch);
  }
  std::string finish() {
    out_.resize(used());
    return std::move(out_);
  }

 private:
  std::size_t used() const { return static_cast<std::size_t>(p_ - out_.data()); }
  void grow_to(std::size_t size) {
    std::size_t keep = out_.empty() ? 0 : used();
    out_.resize(keep);
    // Every byte is written before it is read or kept: no need to clear the new room. (g++ 12's
    // library may hand over more room than asked for; all of it is ours.)
    out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
    p_ = out_.data() + keep;
    end_ = out_.data() + out_.size();
  }

  std::string out_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// A list: '[', then `item()` for each of its items (false gives up), up to ']'.
template <class Item>
VINDLE_QUICK_INLINE bool list_items(Reader& r, Item&& item) {
  if (!r.take('[')) return false;
  if (r.take(']')) return true;
  for (;;) {
    if (!item()) return false;
    if (r.take(',')) continue;
    return r.take(']');
  }
}

// The end of a reply that is a list: the answer must be over.
inline std::optional<std::string> finish_list(Reader& r, ReplyWriter& out) {
  if (!r.at_end()) return std::nullopt;
  out.ensure(1);
  out.put(']');
  return out.finish();
}

// A map of texts (labels, options) as the full reader keeps it: null is the empty map; ordered by
// key, and of a repeated key the last one wins. Reused from record to record: reading allocates
// nothing once it has grown.
class TextMap {
 public:
  struct Entry {
    std::string_view key;  // resolved
    std::size_t key_raw = 0;
    bool key_escaped = false;
    Text value;
  };

  void clear() {
    entries_.clear();
    keys_used_ = 0;
  }

  // Null or an object of texts; false on anything else. `key` is scratch.
  bool read(Reader& r, Text& key) {
    clear();
    if (r.null()) return true;
    if (!r.take('{')) return false;
    for (int k = r.first_key(key); k != 0; k = r.next_key(key)) {
      if (k < 0) return false;
      auto& entry = entries_.emplace_back();
      if (!r.text(entry.value)) return false;
      entry.key_raw = key.raw.size();
      entry.key_escaped = key.escaped;
      if (!key.escaped) {
        entry.key = key.raw;
      } else {
        if (keys_used_ == keys_.size()) keys_.emplace_back();
        auto& resolved = keys_[keys_used_++];
        unescape(key.raw, resolved);
        entry.key = resolved;
      }
    }
    // The engine writes them ordered already.
    auto less = [](const Entry& a, const Entry& b) { return a.key < b.key; };
    bool ordered = true;
    for (std::size_t i = 1; i < entries_.size() && ordered; ++i) ordered = entries_[i - 1].key < entries_[i].key;
    if (ordered) return true;
    std::stable_sort(entries_.begin(), entries_.end(), less);
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (i + 1 < entries_.size() && entries_[i + 1].key == entries_[i].key) continue;
      if (out != i) entries_[out] = entries_[i];
      ++out;
    }
    entries_.resize(out);
    return true;
  }

  // The most that `write` puts out.
  std::size_t bound() const {
    std::size_t n = 2;
    for (const auto& e : entries_) n += e.key_raw + e.value.raw.size() + 8;
    return n;
  }

  // As `append_labels` writes it.
  void write(ReplyWriter& out, std::string& scratch, std::string& quoted_scratch) const {
    out.put('{');
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const auto& e = entries_[i];
      if (i) out.put(',');
      if (!e.key_escaped) {
        out.put('"');
        out.put(e.key);
        out.put('"');
      } else {
        out.put_quoted(e.key, quoted_scratch);
      }
      out.put(':');
      out.put_text(e.value, scratch, quoted_scratch);
    }
    out.put('}');
  }

 private:
  std::vector<Entry> entries_;
  std::deque<std::string> keys_;  // resolved keys that had escapes
  std::size_t keys_used_ = 0;
};

}  // namespace vindle::docker::quick
