#pragma once
// Sums of counts read from outside (token usage, sizes) held at the type's limits, since
// a wrapped sum would be undefined for signed types and a wrong figure for any.

#include <limits>
#include <type_traits>

namespace palimar::common {

template <class T>
requires std::is_integral_v<T>
constexpr T saturating_add(T a, T b) {
  T out{};
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  return out;
}

template <class T>
requires std::is_integral_v<T>
constexpr T saturating_sub(T a, T b) {
  T out{};
  if (__builtin_sub_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return out;
}

}  // namespace palimar::common
