#include "docker/volumes.hpp"

#include "docker/quick_reply.hpp"

namespace vindle::docker {

namespace {

// The quick road of the volume list, as the container list has one: one pass over the answer, the
// members the reply needs kept as views into the body, the rest checked and skipped.

using quick::ReplyWriter;
using quick::Text;

struct VolumeWalk {
  quick::Reader r;
  Text key;
  Text name, driver, mountpoint, created_at;
  bool has_name = false, has_driver = false, has_mountpoint = false, has_created_at = false;
  bool has_labels = false, has_scope = false, has_options = false;
  std::string_view scope;
  quick::TextMap labels, options;
  std::string scratch, value_scratch, quoted_scratch;

  explicit VolumeWalk(std::string_view body) : r(body) {}

  std::string_view key_name() { return quick::value_of(key, scratch); }

  bool volume() {
    if (!r.take('{')) return false;
    has_name = has_driver = has_mountpoint = has_created_at = has_labels = has_scope = has_options = false;
    labels.clear();
    for (int k = r.first_key(key); k != 0; k = r.next_key(key)) {
      if (k < 0) return false;
      auto member = key_name();
      if (member == "Name") {
        if (!r.text(name)) return false;
        has_name = true;
      } else if (member == "Driver") {
        if (!r.text(driver)) return false;
        has_driver = true;
      } else if (member == "Mountpoint") {
        if (!r.text(mountpoint)) return false;
        has_mountpoint = true;
      } else if (member == "CreatedAt") {
        has_created_at = !r.null();
        if (has_created_at && !r.text(created_at)) return false;
      } else if (member == "Labels") {
        if (!labels.read(r, key)) return false;
        has_labels = true;
      } else if (member == "Scope") {
        Text word;
        if (r.null()) {
          scope = "";
        } else {
          if (!r.text(word)) return false;
          auto v = quick::value_of(word, value_scratch);
          if (v == "local") scope = "local";
          else if (v == "global") scope = "global";
          else if (v.empty()) scope = "";
          else return false;
        }
        has_scope = true;
      } else if (member == "Options") {
        if (!options.read(r, key)) return false;  // checked, not kept
        has_options = true;
      } else if (!r.skip_value()) {
        return false;
      }
    }
    return has_name && has_driver && has_mountpoint && has_labels && has_scope && has_options;
  }

  // The record as `append_json` writes it.
  void write(ReplyWriter& out, bool first) {
    // A quoted text takes at most its raw length and the quotes, escapes included.
    out.ensure(96 + name.raw.size() + driver.raw.size() + mountpoint.raw.size() + created_at.raw.size() +
               labels.bound() + scope.size());
    if (!first) out.put(',');
    out.put(R"({"name":)");
    out.put_text(name, scratch, quoted_scratch);
    out.put(R"(,"driver":)");
    out.put_text(driver, scratch, quoted_scratch);
    out.put(R"(,"mountpoint":)");
    out.put_text(mountpoint, scratch, quoted_scratch);
    out.put(R"(,"created_at":)");
    if (has_created_at) out.put_text(created_at, scratch, quoted_scratch);
    else out.put("null");
    out.put(R"(,"labels":)");
    labels.write(out, scratch, quoted_scratch);
    out.put(R"(,"scope":")");
    out.put(scope);
    out.put(R"("})");
  }

  // The warnings: null or a list of texts.
  bool warnings() {
    return r.null() || quick::list_items(r, [this] { return r.skip_text(); });
  }
};

}  // namespace

std::optional<std::string> volume_list_reply_quick(std::string_view body) {
  VolumeWalk walk(body);
  auto& r = walk.r;
  if (!r.take('{')) return std::nullopt;
  // The reply is about as long as the engine's answer.
  ReplyWriter out(body.size() + 4096);
  out.put('[');
  bool first = true, seen_volumes = false, seen_warnings = false;
  for (int k = r.first_key(walk.key); k != 0; k = r.next_key(walk.key)) {
    if (k < 0) return std::nullopt;
    auto member = walk.key_name();
    if (member == "Volumes") {
      // A repeated list is the full reader's to decide.
      if (seen_volumes) return std::nullopt;
      seen_volumes = true;
      auto volume = [&] {
        if (!walk.volume()) return false;
        walk.write(out, first);
        first = false;
        return true;
      };
      if (!r.null() && !quick::list_items(r, volume)) return std::nullopt;
    } else if (member == "Warnings") {
      if (seen_warnings || !walk.warnings()) return std::nullopt;
      seen_warnings = true;
    } else if (!r.skip_value()) {
      return std::nullopt;
    }
  }
  return quick::finish_list(r, out);
}

}  // namespace vindle::docker
