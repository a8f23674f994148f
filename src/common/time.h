#pragma once
// Local time text. libstdc++ 12 has no time-zone database, so local time comes from
// localtime_r and its tm_gmtoff; TZ decides the zone, as everywhere else on the machine.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palimar::common {

using SystemTime = std::chrono::system_clock::time_point;

// Offset of local time from UTC at that instant, in seconds east of Greenwich.
int64_t local_offset_seconds(SystemTime t);

// "2025-03-01T09:30:00.123+08:00"; "Z" when the offset is zero.
std::string format_rfc3339_local(SystemTime t);
std::string format_rfc3339_utc(SystemTime t);

// strftime on local time, plus "%.3f" for a point and three digits of milliseconds,
// as in the stamp "%Y%m%d-%H%M%S%.3f".
std::string format_local(SystemTime t, std::string_view format);

inline constexpr std::string_view kStampMillis = "%Y%m%d-%H%M%S%.3f";
inline constexpr std::string_view kStampSeconds = "%Y%m%d-%H%M%S";

// Reads RFC 3339 date-time text: "T", "t" or one space between date and time, optional
// fraction of any length, "Z"/"z" or a numeric offset. None when it does not read.
std::optional<SystemTime> parse_rfc3339(std::string_view text);

int64_t to_unix_millis(SystemTime t);
SystemTime from_unix_millis(int64_t millis);

}  // namespace palimar::common
