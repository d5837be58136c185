/*
 * Gives `AppError` its kind name, its display text and its JSON form. `kind` picks from a name
 * table by the variant's index, `message` visits the variant with one lambda per alternative, and
 * `serialize` puts both into one object.
 */
#include "error.hpp"

#include <nlohmann/json.hpp>

namespace vindle {

namespace {
// Merges several lambdas into one visitor, so `std::visit` picks the overload matching the held
// alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string_view AppError::kind() const {
  static constexpr std::string_view names[] = {"Docker",        "NoHomeDir",          "SocketNotFound",
                                               "InvalidPath",   "ColimaNotInstalled", "Colima",
                                               "ColimaTimeout", "SettingsIo",         "Other"};
  // This catches a mismatch in count only; the names must also follow the declaration order of
  // `Variant`, because the index selects them.
  static_assert(std::variant_size_v<Variant> == std::size(names));
  return names[value.index()];
}

std::string AppError::message() const {
  return std::visit(
      Overloaded{
          [](const Docker& e) { return "Docker API error: " + e.text; },
          [](const NoHomeDir&) { return std::string("Could not locate home directory"); },
          [](const SocketNotFound& e) { return "Colima socket not found at " + e.path + ". Is Colima running?"; },
          [](const InvalidPath& e) { return "Invalid path: " + e.text; },
          [](const ColimaNotInstalled&) {
            return std::string(
                "Could not find the colima binary. Set its path in Settings or install it via Homebrew.");
          },
          [](const Colima& e) { return "Colima error: " + e.text; },
          [](const ColimaTimeout& e) {
            return "Colima command '" + e.label + "' timed out after " + std::to_string(e.seconds) +
                   "s. Colima may be stuck \u2014 try `pkill -9 colima limactl qemu-system` and restart Colima.";
          },
          [](const SettingsIo& e) { return "Settings error: " + e.text; },
          [](const Other& e) { return "Unexpected: " + e.text; },
      },
      value);
}

std::string AppError::serialize() const {
  // `ordered_json` keeps "kind" before "message".
  nlohmann::ordered_json j;
  j["kind"] = kind();
  j["message"] = message();
  // Compact output without ASCII escaping. The replace handler substitutes U+FFFD for invalid
  // UTF-8 in an engine text instead of throwing.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string error_to_rejection(const AppError& e) { return e.serialize(); }

}  // namespace vindle
