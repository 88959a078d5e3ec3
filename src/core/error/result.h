/*
 * Defines Result<T>, which holds either a T or an AppError, and Status (Result<void>), which holds
 * only an optional AppError. TAM_TRY and TAM_ASSIGN return a failed Result's error from the
 * enclosing function. They work in any function returning some Result<U>, because AppError
 * converts implicitly to it.
 */
#pragma once
// Result<T>: a value or an AppError. Errors are values; nothing throws across module borders.

#include "error/app_error.h"

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace tamsorel {

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so `return value;` and `return AppError::io(...);` each
    // build a Result.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The asserts check only in debug builds. Without them, reading the wrong side makes std::get
    // throw std::bad_variant_access.
    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    // The rvalue overload moves the value out of the variant; TAM_ASSIGN uses it through
    // std::move(tmp).value().
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const AppError& error() const& { assert(!ok()); return std::get<1>(v_); }
    AppError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

private:
    std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    // A default-constructed Status is a success; ok_status returns exactly that.
    Result() = default;
    Result(AppError error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }

    const AppError& error() const& { assert(!ok()); return *error_; }
    AppError&& error() && { assert(!ok()); return std::move(*error_); }

private:
    std::optional<AppError> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace tamsorel

#define TAM_CONCAT_INNER(a, b) a##b
// The two-level paste lets __LINE__ expand first, giving names such as tam_assign_57. Because of
// this, two TAM_ASSIGNs on one source line would clash.
#define TAM_CONCAT(a, b) TAM_CONCAT_INNER(a, b)

// TAM_TRY(expr): return the error of a Result/Status expression, else go on.
#define TAM_TRY(expr)                                              \
    do {                                                           \
        auto&& tam_try_result_ = (expr);                           \
        if (!tam_try_result_.ok()) return std::move(tam_try_result_).error(); \
    } while (0)

// TAM_ASSIGN(decl, expr): `decl = value of expr`, or return its error.
#define TAM_ASSIGN(decl, expr) TAM_ASSIGN_IMPL(TAM_CONCAT(tam_assign_, __LINE__), decl, expr)
// The temporary and `decl` are declared in the enclosing scope, not inside a block, so the
// declared name stays visible after the macro. It therefore cannot stand as the single unbraced
// body of an if.
#define TAM_ASSIGN_IMPL(tmp, decl, expr)                           \
    auto tmp = (expr);                                             \
    if (!tmp.ok()) return std::move(tmp).error();                  \
    decl = std::move(tmp).value()
