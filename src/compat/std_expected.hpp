/*
 * Supplies std::expected, its void form, std::unexpected, the unexpect tag and bad_expected_access
 * when the standard library does not announce them. An expected keeps a flag `has_` beside an
 * anonymous union, and the flag alone says which union member is alive: constructors build that
 * member in place, `destroy()` ends it, and every assignment ends the old member before building
 * the new one. The value, error and tag constructors are kept apart by their constraints, so an
 * argument of one kind never reaches another kind's overload. The monadic calls pass `*this` with
 * its value category to shared helpers, which test the flag and build the result type.
 */
#pragma once
// std::expected for compilers whose concepts are too old for the standard library's own (clang 14
// with libstdc++ 12, used by the fuzz build). Force-included by the build when needed; with g++ the
// library's <expected> is used and this file defines nothing.

#include <version>

#if !defined(__cpp_lib_expected)

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>

namespace std {  // NOLINT: supplies a missing standard component, nothing else

// Declared ahead so that the `void` specialization can be complete before the primary template
// derives from it.
template <class E>
class bad_expected_access;

// Common base: a handler that catches `bad_expected_access<void>` catches the exception from every
// error type.
template <>
class bad_expected_access<void> : public exception {
 public:
  const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
};

// Thrown by `value()` on an expected that holds an error; it carries that error, copied from an
// lvalue and moved from an rvalue.
template <class E>
class bad_expected_access : public bad_expected_access<void> {
 public:
  explicit bad_expected_access(E e) : e_(std::move(e)) {}
  E& error() & noexcept { return e_; }
  const E& error() const& noexcept { return e_; }
  E&& error() && noexcept { return std::move(e_); }

 private:
  E e_;
};

struct unexpect_t {
  // With an explicit default constructor, `{}` cannot turn into this tag by
  // copy-list-initialization; only the named `unexpect` or an explicit `unexpect_t{}` chooses the
  // error overloads.
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

template <class E>
class unexpected {
 public:
  // The constraint keeps `unexpected` itself out, so that copies and moves use the implicit
  // constructors, and keeps `in_place_t` out, so that the tag goes to the overload below.
  template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected> && !is_same_v<remove_cvref_t<Err>, in_place_t> &&
             is_constructible_v<E, Err>)
  constexpr explicit unexpected(Err&& e) : e_(std::forward<Err>(e)) {}
  template <class... A>
  constexpr explicit unexpected(in_place_t, A&&... a) : e_(std::forward<A>(a)...) {}

  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }
  constexpr const E&& error() const&& noexcept { return std::move(e_); }

  template <class E2>
  friend constexpr bool operator==(const unexpected& x, const unexpected<E2>& y) {
    return x.error() == y.error();
  }

 private:
  E e_;
};

template <class E>
unexpected(E) -> unexpected<E>;

template <class T, class E>
class expected;

namespace expected_detail {
// Used in constraints so that the value constructor and the comparison with a plain value do not
// take an expected or an unexpected as if it were a `T`.
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<expected<T, E>> = true;
template <class T>
inline constexpr bool is_unexpected = false;
template <class E>
inline constexpr bool is_unexpected<unexpected<E>> = true;
}  // namespace expected_detail

template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, E>;

  // Only when `T` is default-constructible; the result holds a value-initialized `T`.
  constexpr expected()
    requires is_default_constructible_v<T>
      : has_(true) {
    ::new (std::addressof(v_)) T();
  }
  // Copies whichever member is alive in `o`; the flag is set in the initializer list before the
  // body reads it.
  constexpr expected(const expected& o)
    requires(is_copy_constructible_v<T> && is_copy_constructible_v<E>)
      : has_(o.has_) {
    if (has_)
      ::new (std::addressof(v_)) T(o.v_);
    else
      ::new (std::addressof(e_)) E(o.e_);
  }
  // Noexcept only when both moves are. `o` keeps its flag and a moved-from member, so it can still
  // be destroyed.
  constexpr expected(expected&& o) noexcept(is_nothrow_move_constructible_v<T> && is_nothrow_move_constructible_v<E>)
    requires(is_move_constructible_v<T> && is_move_constructible_v<E>)
      : has_(o.has_) {
    if (has_)
      ::new (std::addressof(v_)) T(std::move(o.v_));
    else
      ::new (std::addressof(e_)) E(std::move(o.e_));
  }
  // Conversion from an expected of other types. It is explicit when either the value or the error
  // does not convert implicitly, and it moves out of `o`.
  template <class U, class G>
    requires(is_constructible_v<T, U> && is_constructible_v<E, G> && !is_same_v<expected<U, G>, expected>)
  constexpr explicit(!is_convertible_v<U, T> || !is_convertible_v<G, E>) expected(expected<U, G>&& o) : has_(o.has_value()) {
    if (has_)
      ::new (std::addressof(v_)) T(std::move(*o));
    else
      ::new (std::addressof(e_)) E(std::move(o.error()));
  }
  template <class U, class G>
    requires(is_constructible_v<T, const U&> && is_constructible_v<E, const G&> &&
             !is_same_v<expected<U, G>, expected>)
  constexpr explicit(!is_convertible_v<const U&, T> || !is_convertible_v<const G&, E>)
      expected(const expected<U, G>& o)
      : has_(o.has_value()) {
    if (has_)
      ::new (std::addressof(v_)) T(*o);
    else
      ::new (std::addressof(e_)) E(o.error());
  }
  // The value constructor. The excluded types keep tags, `unexpected` objects and expecteds of
  // this type on their own overloads.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, in_place_t> && !is_same_v<remove_cvref_t<U>, expected> &&
             !is_same_v<remove_cvref_t<U>, unexpect_t> && !expected_detail::is_unexpected<remove_cvref_t<U>> &&
             is_constructible_v<T, U>)
  constexpr explicit(!is_convertible_v<U, T>) expected(U&& v) : has_(true) {
    ::new (std::addressof(v_)) T(std::forward<U>(v));
  }
  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u) : has_(false) {
    ::new (std::addressof(e_)) E(u.error());
  }
  // Moves the error out of `u`: `std::move(u).error()` selects the rvalue overload.
  template <class G>
    requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u) : has_(false) {
    ::new (std::addressof(e_)) E(std::move(u).error());
  }
  // The tag constructors pass their arguments on to the member's constructor, so the value or
  // error is built in place.
  template <class... A>
  constexpr explicit expected(in_place_t, A&&... a) : has_(true) {
    ::new (std::addressof(v_)) T(std::forward<A>(a)...);
  }
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : has_(false) {
    ::new (std::addressof(e_)) E(std::forward<A>(a)...);
  }

  constexpr ~expected() { destroy(); }

  constexpr expected& operator=(const expected& o)
    requires(is_copy_constructible_v<T> && is_copy_constructible_v<E>)
  {
    if (this != &o) {
      // The copy is made before anything is destroyed, so a copy that throws leaves `*this` as it
      // was.
      expected tmp(o);
      destroy();
      construct_from(std::move(tmp));
    }
    return *this;
  }
  constexpr expected& operator=(expected&& o) noexcept(is_nothrow_move_constructible_v<T> &&
                                                       is_nothrow_move_constructible_v<E>)
    requires(is_move_constructible_v<T> && is_move_constructible_v<E>)
  {
    // The self-check matters: without it, `destroy()` would end the very member that
    // `construct_from` then moves from.
    if (this != &o) {
      destroy();
      construct_from(std::move(o));
    }
    return *this;
  }
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && !expected_detail::is_unexpected<remove_cvref_t<U>> &&
             is_constructible_v<T, U>)
  constexpr expected& operator=(U&& v) {
    // The new value is built first, so an exception from `T`'s constructor leaves the old member
    // and the flag untouched.
    T tmp(std::forward<U>(v));
    destroy();
    ::new (std::addressof(v_)) T(std::move(tmp));
    has_ = true;
    return *this;
  }
  template <class G>
  constexpr expected& operator=(const unexpected<G>& u) {
    // As with the value, the new error exists before the old member is ended.
    E tmp(u.error());
    destroy();
    ::new (std::addressof(e_)) E(std::move(tmp));
    has_ = false;
    return *this;
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& u) {
    E tmp(std::move(u).error());
    destroy();
    ::new (std::addressof(e_)) E(std::move(tmp));
    has_ = false;
    return *this;
  }

  template <class... A>
  constexpr T& emplace(A&&... a) {
    // Ends whichever member is alive, then builds the value and returns a reference to it.
    destroy();
    ::new (std::addressof(v_)) T(std::forward<A>(a)...);
    has_ = true;
    return v_;
  }

  constexpr void swap(expected& o) {
    // Three moves through a temporary, each using the move constructor or move assignment above.
    expected tmp(std::move(o));
    o = std::move(*this);
    *this = std::move(tmp);
  }
  friend constexpr void swap(expected& a, expected& b) { a.swap(b); }

  // The accessors do not check the flag; the caller must know that a value is held.
  constexpr const T* operator->() const noexcept { return std::addressof(v_); }
  constexpr T* operator->() noexcept { return std::addressof(v_); }
  constexpr const T& operator*() const& noexcept { return v_; }
  constexpr T& operator*() & noexcept { return v_; }
  constexpr const T&& operator*() const&& noexcept { return std::move(v_); }
  constexpr T&& operator*() && noexcept { return std::move(v_); }
  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr bool has_value() const noexcept { return has_; }

  // Checks the flag and throws `bad_expected_access<E>` with a copy of the error; the rvalue
  // overload moves the error into the exception.
  constexpr const T& value() const& {
    if (!has_) throw bad_expected_access<E>(e_);
    return v_;
  }
  constexpr T& value() & {
    if (!has_) throw bad_expected_access<E>(e_);
    return v_;
  }
  constexpr T&& value() && {
    if (!has_) throw bad_expected_access<E>(std::move(e_));
    return std::move(v_);
  }
  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }
  constexpr const E&& error() const&& noexcept { return std::move(e_); }

  template <class U>
  constexpr T value_or(U&& d) const& {
    // Returns `T` by value and converts the fallback with `static_cast`, so `value_or(0)` works
    // for any arithmetic `T`.
    return has_ ? v_ : static_cast<T>(std::forward<U>(d));
  }
  template <class U>
  constexpr T value_or(U&& d) && {
    return has_ ? std::move(v_) : static_cast<T>(std::forward<U>(d));
  }

  // `f` takes the value and must return an expected whose error can be built from `E`, because on
  // an error the helper passes that error on as `R(unexpect, error)`.
  template <class F>
  constexpr auto and_then(F&& f) & { return and_then_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto and_then(F&& f) const& { return and_then_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto and_then(F&& f) && { return and_then_impl(std::move(*this), std::forward<F>(f)); }
  // `f` takes the error. On a value, the result is built with `in_place` from that value, so `f`'s
  // result type must accept a `T`.
  template <class F>
  constexpr auto or_else(F&& f) & { return or_else_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto or_else(F&& f) const& { return or_else_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto or_else(F&& f) && { return or_else_impl(std::move(*this), std::forward<F>(f)); }
  // `f`'s result is wrapped in `expected<U, E>`. When `f` returns nothing, the result is the
  // `void` form holding success.
  template <class F>
  constexpr auto transform(F&& f) & { return transform_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto transform(F&& f) const& { return transform_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto transform(F&& f) && { return transform_impl(std::move(*this), std::forward<F>(f)); }
  // Keeps the value and replaces the error by `f(error)`, giving `expected<T, G>`.
  template <class F>
  constexpr auto transform_error(F&& f) & { return transform_error_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto transform_error(F&& f) const& { return transform_error_impl(*this, std::forward<F>(f)); }
  template <class F>
  constexpr auto transform_error(F&& f) && { return transform_error_impl(std::move(*this), std::forward<F>(f)); }

  template <class T2, class E2>
    requires(!is_void_v<T2>)
  friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    return x.has_value() ? *x == *y : x.error() == y.error();
  }
  template <class T2>
    requires(!expected_detail::is_expected<T2>)
  friend constexpr bool operator==(const expected& x, const T2& v) {
    // True only for a held value equal to `v`; an expected holding an error equals no plain value.
    return x.has_value() && *x == v;
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& u) {
    return !x.has_value() && x.error() == u.error();
  }

 private:
  // Must run exactly once for each member that is built; every assignment calls it before
  // placement-new.
  constexpr void destroy() {
    if (has_)
      v_.~T();
    else
      e_.~E();
  }
  constexpr void construct_from(expected&& o) {
    // The flag is copied before the branch, so the member built and the member `destroy()` will
    // end later are the same.
    has_ = o.has_;
    if (has_)
      ::new (std::addressof(v_)) T(std::move(o.v_));
    else
      ::new (std::addressof(e_)) E(std::move(o.e_));
  }

  // `Self` is `*this` forwarded, so a call on a const, plain or rvalue expected hands `f` the
  // value with the same qualification.
  template <class Self, class F>
  static constexpr auto and_then_impl(Self&& self, F&& f) {
    using R = remove_cvref_t<invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    if (self.has_value()) return std::invoke(std::forward<F>(f), *std::forward<Self>(self));
    return R(unexpect, std::forward<Self>(self).error());
  }
  template <class Self, class F>
  static constexpr auto or_else_impl(Self&& self, F&& f) {
    using R = remove_cvref_t<invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    if (self.has_value()) return R(in_place, *std::forward<Self>(self));
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).error());
  }
  template <class Self, class F>
  static constexpr auto transform_impl(Self&& self, F&& f) {
    using U = remove_cv_t<invoke_result_t<F, decltype(*std::forward<Self>(self))>>;
    // The error passes through unchanged and `f` is not called.
    if (!self.has_value()) return expected<U, E>(unexpect, std::forward<Self>(self).error());
    if constexpr (is_void_v<U>) {
      std::invoke(std::forward<F>(f), *std::forward<Self>(self));
      return expected<U, E>();
    } else {
      return expected<U, E>(in_place, std::invoke(std::forward<F>(f), *std::forward<Self>(self)));
    }
  }
  template <class Self, class F>
  static constexpr auto transform_error_impl(Self&& self, F&& f) {
    using G = remove_cv_t<invoke_result_t<F, decltype(std::forward<Self>(self).error())>>;
    if (self.has_value()) return expected<T, G>(in_place, *std::forward<Self>(self));
    return expected<T, G>(unexpect, std::invoke(std::forward<F>(f), std::forward<Self>(self).error()));
  }

  // Selects the live union member. The anonymous union runs no constructors or destructors of its
  // own; the class does all of that.
  bool has_;
  union {
    T v_;
    E e_;
  };
};

// Only an error is stored: with `has_` true there is nothing else to hold.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  using unexpected_type = unexpected<E>;
  template <class U>
  using rebind = expected<U, E>;

  // A default-constructed `void` expected holds success.
  constexpr expected() noexcept : has_(true) {}
  // Copies the error only when `o` holds one.
  constexpr expected(const expected& o)
    requires is_copy_constructible_v<E>
      : has_(o.has_) {
    if (!has_) ::new (std::addressof(e_)) E(o.e_);
  }
  constexpr expected(expected&& o) noexcept(is_nothrow_move_constructible_v<E>)
    requires is_move_constructible_v<E>
      : has_(o.has_) {
    if (!has_) ::new (std::addressof(e_)) E(std::move(o.e_));
  }
  template <class G>
    requires is_constructible_v<E, const G&>
  constexpr explicit(!is_convertible_v<const G&, E>) expected(const unexpected<G>& u) : has_(false) {
    ::new (std::addressof(e_)) E(u.error());
  }
  template <class G>
    requires is_constructible_v<E, G>
  constexpr explicit(!is_convertible_v<G, E>) expected(unexpected<G>&& u) : has_(false) {
    ::new (std::addressof(e_)) E(std::move(u).error());
  }
  constexpr explicit expected(in_place_t) noexcept : has_(true) {}
  template <class... A>
  constexpr explicit expected(unexpect_t, A&&... a) : has_(false) {
    ::new (std::addressof(e_)) E(std::forward<A>(a)...);
  }

  constexpr ~expected() {
    if (!has_) e_.~E();
  }

  // Copies into a temporary and then moves it in, so a throwing copy leaves `*this` unchanged.
  constexpr expected& operator=(const expected& o)
    requires is_copy_constructible_v<E>
  {
    if (this != &o) {
      expected tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }
  constexpr expected& operator=(expected&& o) noexcept(is_nothrow_move_constructible_v<E>)
    requires is_move_constructible_v<E>
  {
    if (this != &o) {
      // Ends the current error, if there is one, then takes `o`'s flag and builds a new error only
      // when `o` holds one.
      if (!has_) e_.~E();
      has_ = o.has_;
      if (!has_) ::new (std::addressof(e_)) E(std::move(o.e_));
    }
    return *this;
  }
  template <class G>
  constexpr expected& operator=(const unexpected<G>& u) {
    // Builds a temporary expected from `u` and move-assigns it.
    return *this = expected(u);
  }
  template <class G>
  constexpr expected& operator=(unexpected<G>&& u) {
    return *this = expected(std::move(u));
  }

  // Ends any held error and records success.
  constexpr void emplace() noexcept {
    if (!has_) e_.~E();
    has_ = true;
  }

  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr bool has_value() const noexcept { return has_; }
  // Exists so that generic code can write `*e` on either form; it has no effect.
  constexpr void operator*() const noexcept {}
  constexpr void value() const& {
    if (!has_) throw bad_expected_access<E>(e_);
  }
  constexpr void value() && {
    if (!has_) throw bad_expected_access<E>(std::move(e_));
  }
  constexpr const E& error() const& noexcept { return e_; }
  constexpr E& error() & noexcept { return e_; }
  constexpr E&& error() && noexcept { return std::move(e_); }
  constexpr const E&& error() const&& noexcept { return std::move(e_); }

  // `f` takes no arguments. On an error, the result is built from a copy of the error.
  template <class F>
  constexpr auto and_then(F&& f) const& {
    using R = remove_cvref_t<invoke_result_t<F>>;
    if (has_) return std::invoke(std::forward<F>(f));
    return R(unexpect, e_);
  }
  template <class F>
  constexpr auto and_then(F&& f) && {
    using R = remove_cvref_t<invoke_result_t<F>>;
    if (has_) return std::invoke(std::forward<F>(f));
    return R(unexpect, std::move(e_));
  }
  template <class F>
  constexpr auto or_else(F&& f) const& {
    using R = remove_cvref_t<invoke_result_t<F, const E&>>;
    // `R()` must be an expected that is default-constructible, such as another `void` form, to
    // stand for the success.
    if (has_) return R();
    return std::invoke(std::forward<F>(f), e_);
  }
  template <class F>
  constexpr auto or_else(F&& f) && {
    using R = remove_cvref_t<invoke_result_t<F, E&&>>;
    if (has_) return R();
    return std::invoke(std::forward<F>(f), std::move(e_));
  }
  // Without a value to pass, `f` is called with no arguments and its result becomes the new value.
  template <class F>
  constexpr auto transform(F&& f) const& {
    using U = remove_cv_t<invoke_result_t<F>>;
    if (!has_) return expected<U, E>(unexpect, e_);
    if constexpr (is_void_v<U>) {
      std::invoke(std::forward<F>(f));
      return expected<U, E>();
    } else {
      return expected<U, E>(in_place, std::invoke(std::forward<F>(f)));
    }
  }
  // On success the result is a success of the new error type, and `f` is not called.
  template <class F>
  constexpr auto transform_error(F&& f) const& {
    using G = remove_cv_t<invoke_result_t<F, const E&>>;
    if (has_) return expected<void, G>();
    return expected<void, G>(unexpect, std::invoke(std::forward<F>(f), e_));
  }

  template <class E2>
  friend constexpr bool operator==(const expected& x, const expected<void, E2>& y) {
    if (x.has_value() != y.has_value()) return false;
    // Two successes are equal whatever their error types; two errors are compared with `==`.
    return x.has_value() || x.error() == y.error();
  }
  template <class E2>
  friend constexpr bool operator==(const expected& x, const unexpected<E2>& u) {
    return !x.has_value() && x.error() == u.error();
  }

 private:
  // Decides whether `e_` is alive; the destructor and the assignments read it before touching
  // `e_`.
  bool has_;
  union {
    E e_;
  };
};

}  // namespace std

#endif  // !__cpp_lib_expected
