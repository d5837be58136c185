#pragma once
// The one error type of the command handlers and of the Colima and Docker operations.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

namespace vindle {

struct AppError {
  struct Docker {
    std::string text;
  };  // the engine client's own text
  struct NoHomeDir {};
  struct SocketNotFound {
    std::string path;
  };
  struct InvalidPath {
    std::string text;
  };
  struct ColimaNotInstalled {};
  struct Colima {
    std::string text;
  };
  struct ColimaTimeout {
    std::string label;
    std::uint64_t seconds;
  };
  struct SettingsIo {
    std::string text;
  };
  struct Other {
    std::string text;
  };

  using Variant = std::variant<Docker, NoHomeDir, SocketNotFound, InvalidPath, ColimaNotInstalled, Colima,
                               ColimaTimeout, SettingsIo, Other>;
  Variant value;

  template <class V>
  AppError(V v) : value(std::move(v)) {}  // NOLINT: implicit on purpose, `return AppError::NoHomeDir{}`

  // The variant's name, exactly as the page sees it in `kind`.
  std::string_view kind() const;
  // The display text.
  std::string message() const;
  // {"kind":...,"message":...} as compact JSON text, members in that order.
  std::string serialize() const;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

// The rejection value of a failed command call, as JSON text.
std::string error_to_rejection(const AppError& e);

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

}  // namespace vindle
