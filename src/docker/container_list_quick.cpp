/*
 * Turns the engine's container list answer into the page's reply text without building a document.
 * QuickWalk reads each record into one reused QuickRecord and then writes it straight into a
 * ReplyWriter. container_list_reply_quick drives the walk through quick::list_items and
 * quick::finish_list. It gives nullopt as soon as the body is not an array or any record fails to
 * read, so the caller can fall back to the full reader. The output follows append_json field for
 * field, including the slash-stripped first name and null for a missing public port.
 */
#include "docker/containers.hpp"

#include "docker/quick_reply.hpp"

namespace vindle::docker {

namespace {

// The quick road of the container list. One pass over the answer: the members the reply needs are kept as views into
// the body, the rest is checked and skipped, and each record is written straight into the reply.

using quick::ReplyWriter;
using quick::Text;

// Drops every leading '/', so "/web" becomes "web" and a name made only of slashes, such as "//",
// becomes empty; container_summary_from_engine applies the same rule.
std::string_view strip_slashes(std::string_view name) {
  auto first = name.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

// public_port is 32 bits wide so that -1 can stand for null while every value from 0 to 65535
// stays usable.
struct QuickPort {
  std::int32_t public_port = -1;  // -1: none
  std::uint16_t private_port = 0;
  std::string_view protocol = "tcp";
};

// One record's members, reused from record to record so that the walk allocates nothing.
struct QuickRecord {
  Text id, name, image, state, status;
  std::vector<QuickPort> ports;
  std::int64_t created = 0;
  quick::TextMap labels;

  // Called at the start of each record so that a member missing from one record cannot carry over
  // the previous record's value.
  void reset() {
    id = name = image = state = status = Text{};
    ports.clear();
    created = 0;
    labels.clear();
  }
};

struct QuickWalk {
  quick::Reader r;
  QuickRecord record;
  Text key;
  // value_scratch and quoted_scratch are separate buffers from scratch, so unescaping a value or
  // quoting output does not reuse the buffer that holds the current key's text.
  std::string scratch, value_scratch, quoted_scratch;

  explicit QuickWalk(std::string_view body) : r(body) {}

  std::string_view key_name() { return quick::value_of(key, scratch); }

  // Applies the same checks as port_from_engine, so the quick road rejects what the full reader
  // rejects: a missing PrivatePort, a number outside 0..65535, or an unknown Type.
  // first_key/next_key return 0 at the object's end and a negative value on malformed input.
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
          // A null or empty Type counts as tcp. For example "udp" is kept as udp, while "icmp"
          // fails the walk and leaves the full reader to word the error.
          if (v.empty() || v == "tcp") p.protocol = "tcp";
          else if (v == "udp") p.protocol = "udp";
          else if (v == "sctp") p.protocol = "sctp";
          else return false;
        }
      } else if (name == "IP") {
        // IP is only checked to be a string or null; it is not kept.
        if (!r.null() && !r.skip_text()) return false;
      } else if (!r.skip_value()) {
        return false;
      }
    }
    return has_private;
  }

  // Only the first name is kept; the later names are read just to check that they are strings.
  // Null or [] leaves the name empty.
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

  // Each element is read straight into a new slot of the reused vector. On any failure the whole
  // walk gives up, so a half-filled slot never reaches write.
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

  // The switch on key length picks the plain text members with a single comparison each. Other
  // keys go through the chain below, and unknown keys are skipped after being checked. A repeated
  // key overwrites the earlier value.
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
        // Null is taken as the empty text, as text_or_empty does on the full road.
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
        if (!c.labels.read(r, key)) return false;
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
    bound += c.labels.bound();
    // Reserves room once for the whole record. For example, a port with both numbers at 65535 and
    // "sctp" writes 50 characters, which fits within the 64 allowed per port.
    out.ensure(bound);
    if (!first) out.put(',');
    out.put(R"({"id":)");
    out.put_text(c.id, scratch, quoted_scratch);
    out.put(R"(,"name":)");
    // An unescaped name's raw bytes go out between quotes as they stand. An escaped name is
    // unescaped first, so the slash stripping sees real characters, and is then quoted again.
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
      // -1 comes from a null or absent PublicPort.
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
    out.put(R"(,"labels":)");
    c.labels.write(out, scratch, quoted_scratch);
    out.put('}');
  }
};

}  // namespace

// Returns nullopt both for a body that is not an array and for any record or list syntax it cannot
// read, leaving the error text to container_list_reply_full.
std::optional<std::string> container_list_reply_quick(std::string_view body) {
  QuickWalk walk(body);
  auto& r = walk.r;
  if (!r.peek('[')) return std::nullopt;
  // The reply is about half the engine's answer.
  ReplyWriter out(body.size() / 2 + 4096);
  out.put('[');
  bool first = true;
  // first turns false only after a record has been written, which keeps the comma rule in write
  // correct.
  auto container = [&] {
    if (!walk.container()) return false;
    walk.write(out, first);
    first = false;
    return true;
  };
  if (!quick::list_items(r, container)) return std::nullopt;
  return quick::finish_list(r, out);
}

}  // namespace vindle::docker
