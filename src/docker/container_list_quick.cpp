#include "docker/containers.hpp"

#include "docker/quick_json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>

namespace vindle::docker {

namespace {

// The quick road of the container list. One pass over the answer: the members the reply needs are kept as views into
// the body, the rest is checked and skipped, and each record is written straight into the reply.

using quick::Text;

std::string_view strip_slashes(std::string_view name) {
  auto first = name.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

struct QuickPort {
  std::int32_t public_port = -1;  // -1: none
  std::uint16_t private_port = 0;
  std::string_view protocol = "tcp";
};

struct QuickLabel {
  std::string_view key;  // resolved
  std::size_t key_raw = 0;
  bool key_escaped = false;
  Text value;
};

// One record's members, reused from record to record so that the walk allocates nothing.
struct QuickRecord {
  Text id, name, image, state, status;
  std::vector<QuickPort> ports;
  std::int64_t created = 0;
  std::vector<QuickLabel> labels;
  std::deque<std::string> keys;  // resolved label keys that had escapes
  std::size_t keys_used = 0;

  void reset() {
    id = name = image = state = status = Text{};
    ports.clear();
    created = 0;
    labels.clear();
    keys_used = 0;
  }
};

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
    put_quoted(quick::value_of(t, scratch), quoted_scratch);
  }
  void put_quoted(std::string_view value, std::string& quoted_scratch) {
    quoted_scratch.clear();
    append_quoted(quoted_scratch, value);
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

struct QuickWalk {
  quick::Reader r;
  QuickRecord record;
  Text key;
  std::string scratch, value_scratch, quoted_scratch;

  explicit QuickWalk(std::string_view body) : r(body) {}

  std::string_view key_name() { return quick::value_of(key, scratch); }

  bool port(QuickPort& p) {
    if (!r.take('{')) return false;
    p = QuickPort{};
    bool has_private = false;
    for (int k = r.first_key(key); k != 0; k = r.next_key(key)) {
      if (k < 0) return false;
      auto name = key_name();
      std::int64_t n = 0;
      if (name == "PrivatePort") {
        if (!r.i64(n) || n < 0 || n > 65535) return false;
        p.private_port = static_cast<std::uint16_t>(n);
        has_private = true;
      } else if (name == "PublicPort") {
        if (r.null()) p.public_port = -1;
        else if (!r.i64(n) || n < 0 || n > 65535) return false;
        else p.public_port = static_cast<std::int32_t>(n);
      } else if (name == "Type") {
        Text type;
        if (r.null()) {
          p.protocol = "tcp";
        } else {
          if (!r.text(type)) return false;
          auto v = quick::value_of(type, value_scratch);
          if (v.empty() || v == "tcp") p.protocol = "tcp";
          else if (v == "udp") p.protocol = "udp";
          else if (v == "sctp") p.protocol = "sctp";
          else return false;
        }
      } else if (name == "IP") {
        if (!r.null() && !r.skip_text()) return false;
      } else if (!r.skip_value()) {
        return false;
      }
    }
    return has_private;
  }

  bool names() {
    auto& c = record;
    c.name = Text{};
    if (r.null()) return true;
    if (!r.take('[')) return false;
    if (r.take(']')) return true;
    for (bool first = true;; first = false) {
      Text t;
      if (!r.text(t)) return false;
      if (first) c.name = t;
      if (r.take(',')) continue;
      return r.take(']');
    }
  }

  bool ports() {
    auto& c = record;
    c.ports.clear();
    if (r.null()) return true;
    if (!r.take('[')) return false;
    if (r.take(']')) return true;
    for (;;) {
      if (!port(c.ports.emplace_back())) return false;
      if (r.take(',')) continue;
      return r.take(']');
    }
  }

  bool labels() {
    auto& c = record;
    c.labels.clear();
    c.keys_used = 0;
    if (r.null()) return true;
    if (!r.take('{')) return false;
    for (int k = r.first_key(key); k != 0; k = r.next_key(key)) {
      if (k < 0) return false;
      auto& label = c.labels.emplace_back();
      if (!r.text(label.value)) return false;
      label.key_raw = key.raw.size();
      label.key_escaped = key.escaped;
      if (!key.escaped) {
        label.key = key.raw;
      } else {
        if (c.keys_used == c.keys.size()) c.keys.emplace_back();
        auto& resolved = c.keys[c.keys_used++];
        quick::unescape(key.raw, resolved);
        label.key = resolved;
      }
    }
    // The full reader's map: ordered by key, and of a repeated key the last one wins. The engine
    // writes them ordered already.
    auto less = [](const QuickLabel& a, const QuickLabel& b) { return a.key < b.key; };
    bool ordered = true;
    for (std::size_t i = 1; i < c.labels.size() && ordered; ++i) ordered = c.labels[i - 1].key < c.labels[i].key;
    if (ordered) return true;
    std::stable_sort(c.labels.begin(), c.labels.end(), less);
    std::size_t out = 0;
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      if (i + 1 < c.labels.size() && c.labels[i + 1].key == c.labels[i].key) continue;
      if (out != i) c.labels[out] = c.labels[i];
      ++out;
    }
    c.labels.resize(out);
    return true;
  }

  bool container() {
    if (!r.take('{')) return false;
    auto& c = record;
    c.reset();
    for (int k = r.first_key(key); k != 0; k = r.next_key(key)) {
      if (k < 0) return false;
      auto name = key_name();
      Text* text = nullptr;
      switch (name.size()) {
        case 2:
          if (name == "Id") text = &c.id;
          break;
        case 5: text = name == "Image" ? &c.image : name == "State" ? &c.state : nullptr; break;
        case 6:
          if (name == "Status") text = &c.status;
          break;
        default: break;
      }
      if (text) {
        if (r.null()) *text = Text{};
        else if (!r.text(*text)) return false;
      } else if (name == "Names") {
        if (!names()) return false;
      } else if (name == "Ports") {
        if (!ports()) return false;
      } else if (name == "Created") {
        if (r.null()) c.created = 0;
        else if (!r.i64(c.created)) return false;
      } else if (name == "Labels") {
        if (!labels()) return false;
      } else if (!r.skip_value()) {
        return false;
      }
    }
    return true;
  }

  // The record as `append_json` writes it.
  void write(ReplyWriter& out, bool first) {
    const auto& c = record;
    // A quoted text takes at most its raw length and the quotes, escapes included.
    std::size_t bound = 160 + c.id.raw.size() + c.name.raw.size() + c.image.raw.size() + c.state.raw.size() +
                        c.status.raw.size() + 64 * c.ports.size();
    for (const auto& l : c.labels) bound += l.key_raw + l.value.raw.size() + 8;
    out.ensure(bound);
    if (!first) out.put(',');
    out.put(R"({"id":)");
    out.put_text(c.id, scratch, quoted_scratch);
    out.put(R"(,"name":)");
    if (!c.name.escaped) {
      out.put('"');
      out.put(strip_slashes(c.name.raw));
      out.put('"');
    } else {
      out.put_quoted(strip_slashes(quick::value_of(c.name, scratch)), quoted_scratch);
    }
    out.put(R"(,"image":)");
    out.put_text(c.image, scratch, quoted_scratch);
    out.put(R"(,"state":)");
    out.put_text(c.state, scratch, quoted_scratch);
    out.put(R"(,"status":)");
    out.put_text(c.status, scratch, quoted_scratch);
    out.put(R"(,"ports":[)");
    for (std::size_t i = 0; i < c.ports.size(); ++i) {
      const auto& p = c.ports[i];
      if (i) out.put(',');
      out.put(R"({"public":)");
      if (p.public_port < 0) out.put("null");
      else out.put_number(p.public_port);
      out.put(R"(,"private":)");
      out.put_number(p.private_port);
      out.put(R"(,"protocol":")");
      out.put(p.protocol);
      out.put(R"("})");
    }
    out.put(R"(],"created":)");
    out.put_number(c.created);
    out.put(R"(,"labels":{)");
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      const auto& l = c.labels[i];
      if (i) out.put(',');
      if (!l.key_escaped) {
        out.put('"');
        out.put(l.key);
        out.put('"');
      } else {
        out.put_quoted(l.key, quoted_scratch);
      }
      out.put(':');
      out.put_text(l.value, scratch, quoted_scratch);
    }
    out.put("}}");
  }
};

}  // namespace

std::optional<std::string> container_list_reply_quick(std::string_view body) {
  QuickWalk walk(body);
  auto& r = walk.r;
  if (!r.take('[')) return std::nullopt;
  // The reply is about half the engine's answer.
  ReplyWriter out(body.size() / 2 + 4096);
  out.put('[');
  if (!r.take(']')) {
    for (bool first = true;; first = false) {
      if (!walk.container()) return std::nullopt;
      walk.write(out, first);
      if (r.take(',')) continue;
      if (r.take(']')) break;
      return std::nullopt;
    }
  }
  if (!r.at_end()) return std::nullopt;
  out.ensure(1);
  out.put(']');
  return out.finish();
}

}  // namespace vindle::docker
