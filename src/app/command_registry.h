#pragma once
// Handlers by command name. Each module registers its own, typically with one line:
//
//   registry.add("append_project_brief",
//                [](const CommandContext& ctx, std::string project_id, std::string content) {
//                  return append_project_brief(project_id, content);  // Result<std::string>
//                });
//
// After the context, the parameters are the command's arguments in the order of its
// row: each kind as its C++ type (text std::string, boolean bool, count uint64_t, small
// count uint32_t, port uint16_t, integer int64_t, number double, text list
// std::vector<std::string>, records as their structs, record lists as vectors), an
// optional argument as std::optional of that type. The return value is the answer:
// Status (null), Result<T>, or a plain value; T converts to JSON (OrderedJson, Json,
// strings, numbers, booleans, vectors of them).
// A handler whose parameters do not fit its row is not registered; the mismatch is kept
// in errors(), which start-up reports and tests assert empty.

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "app/command_args.h"
#include "app/command_table.h"

namespace palimar::app {

struct CommandContext {
  AppHandle& app;
  const CommandRow& command;
  // The calling window's label; set for the commands that take the window.
  std::optional<std::string_view> window;
  // Asked to stop when the program quits; long work passes it on (to HTTP calls, rounds).
  std::stop_token stop;
};

using Answer = Result<OrderedJson>;
using RawHandler = std::function<Answer(const CommandContext&, ArgList&)>;

namespace detail {

template <class T>
struct FnTraits : FnTraits<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (C::*)(A...) const> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Return = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct FnTraits<R(A...)> : FnTraits<R (*)(A...)> {};

template <class T>
struct IsOptional : std::false_type {
  using Inner = T;
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T, class V>
struct VariantIndex;
template <class T, class... Ts>
struct VariantIndex<T, std::variant<Ts...>> {
  static constexpr size_t value = [] {
    constexpr bool matches[] = {std::is_same_v<T, Ts>...};
    for (size_t i = 0; i < sizeof...(Ts); ++i)
      if (matches[i]) return i;
    return sizeof...(Ts);
  }();
};

template <class P>
struct ParamShape {
  using Plain = std::remove_cvref_t<P>;
  static constexpr bool optional = IsOptional<Plain>::value;
  using Value = typename IsOptional<Plain>::Inner;
  static constexpr size_t index = VariantIndex<Value, ArgValue>::value;
};

template <class P>
decltype(auto) take_argument(ArgValue& v) {
  using Shape = ParamShape<P>;
  if constexpr (Shape::optional) {
    if (std::holds_alternative<std::monostate>(v)) return std::optional<typename Shape::Value>();
    return std::optional<typename Shape::Value>(std::move(std::get<typename Shape::Value>(v)));
  } else {
    return std::move(std::get<typename Shape::Value>(v));
  }
}

template <class T>
OrderedJson to_json_value(T&& value) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<Plain, OrderedJson>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<Plain, Json>) {
    return OrderedJson(value);
  } else {
    return OrderedJson(std::forward<T>(value));
  }
}

template <class R>
Answer to_answer(R&& r) {
  using Plain = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<Plain, Status>) {
    PALIMAR_TRY(r);
    return OrderedJson(nullptr);
  } else if constexpr (IsResult<Plain>::value) {
    PALIMAR_TRY(r);
    return to_json_value(std::move(r.value()));
  } else {
    return to_json_value(std::forward<R>(r));
  }
}

}  // namespace detail

class HandlerRegistry {
 public:
  template <class F>
  void add(std::string_view name, F handler) {
    using Traits = detail::FnTraits<std::remove_cvref_t<F>>;
    using Params = typename Traits::Args;
    add_typed(name, std::move(handler), static_cast<Params*>(nullptr),
              std::make_index_sequence<std::tuple_size_v<Params> - 1>());
  }

  // A handler that takes the converted list as it is.
  void add_raw(std::string_view name, RawHandler handler);

  // nullptr when no handler is registered for the name.
  const RawHandler* find(std::string_view name) const;
  // Registrations refused so far, one sentence each.
  const std::vector<std::string>& errors() const { return errors_; }
  size_t size() const { return handlers_.size(); }

 private:
  template <class F, class Ctx, class... P, size_t... I>
  void add_typed(std::string_view name, F handler, std::tuple<Ctx, P...>*,
                 std::index_sequence<I...>) {
    static_assert(std::is_same_v<std::remove_cvref_t<Ctx>, CommandContext>,
                  "a handler's first parameter is the CommandContext");
    static_assert(((detail::ParamShape<P>::index < std::variant_size_v<ArgValue>)&&...),
                  "a handler parameter has no argument kind");
    const std::vector<std::pair<size_t, bool>> shapes = {
        {detail::ParamShape<P>::index, detail::ParamShape<P>::optional}...};
    if (!check(name, shapes)) return;
    store(name,
          [handler = std::move(handler)](const CommandContext& ctx,
                                         [[maybe_unused]] ArgList& args) -> Answer {
            return detail::to_answer(handler(ctx, detail::take_argument<P>(args[I])...));
          });
  }

  bool check(std::string_view name, const std::vector<std::pair<size_t, bool>>& shapes);
  void store(std::string_view name, RawHandler handler);

  std::map<std::string, RawHandler, std::less<>> handlers_;
  std::vector<std::string> errors_;
};

}  // namespace palimar::app
