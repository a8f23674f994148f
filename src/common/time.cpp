/*
 * Turns clock instants into text and RFC 3339 text back into instants. The formatters first cut
 * the instant into whole seconds and milliseconds, let the C library break the seconds into
 * calendar fields, and add the milliseconds themselves. Parsing needs no C library call: it checks
 * the fields by position, counts days arithmetically and subtracts the offset. Nothing is kept
 * between calls.
 */
#include "common/time.h"

#include <cstdio>
#include <ctime>

namespace palimar::common {
namespace {

struct Split {
  std::time_t seconds;
  int millis;
};

Split split(SystemTime t) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int rem = static_cast<int>(ms % 1000);
  // Division truncates toward zero, so an instant before 1970 leaves a negative remainder. At -1
  // ms the quotient is 0 and the remainder -1, which becomes second -1 with 999 ms; `millis` thus
  // stays within 0 to 999.
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  return {secs, rem};
}

std::tm local_tm(std::time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

std::string strftime_tm(const std::tm& tm, const std::string& format) {
  if (format.empty()) return {};
  std::string buf(format.size() * 4 + 64, '\0');
  // strftime returns 0 both for a buffer too small and for an empty result, so the two cannot be
  // told apart. The buffer grows fourfold after each failure, and four failures give an empty
  // string.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const size_t n = std::strftime(buf.data(), buf.size(), format.c_str(), &tm);
    if (n > 0) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
  return {};
}

std::string offset_text(int64_t offset) {
  if (offset == 0) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(offset / 3600),
                static_cast<int>((offset % 3600) / 60));
  return buf;
}

bool digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end and the month lengths fit one
  // formula. 1970-01-01 becomes year 1969: era 4, year of era 369, day of year 306, day of era
  // 135080. Then 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

int64_t local_offset_seconds(SystemTime t) {
  const std::tm tm = local_tm(split(t).seconds);
  return tm.tm_gmtoff;
}

std::string format_rfc3339_local(SystemTime t) {
  const Split s = split(t);
  const std::tm tm = local_tm(s.seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, s.millis);
  return std::string(buf) + offset_text(tm.tm_gmtoff);
}

std::string format_rfc3339_utc(SystemTime t) {
  const Split s = split(t);
  std::tm tm{};
  gmtime_r(&s.seconds, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, s.millis);
  return buf;
}

std::string format_local(SystemTime t, std::string_view format) {
  const Split s = split(t);
  const std::tm tm = local_tm(s.seconds);
  std::string out;
  size_t pos = 0;
  while (pos < format.size()) {
    // strftime has no milliseconds, so the format is cut at each "%.3f" and the pieces are
    // expanded separately. "%S%.3f" at 7 seconds and 45 ms gives "07", then ".045".
    const size_t hit = format.find("%.3f", pos);
    const std::string_view chunk =
        format.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos);
    out += strftime_tm(tm, std::string(chunk));
    if (hit == std::string_view::npos) break;
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", s.millis);
    out += ms;
    pos = hit + 4;
  }
  return out;
}

std::optional<SystemTime> parse_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // `digits` checks its own bounds, but the separators are indexed directly, so the length test
  // must precede s[4]. Nineteen characters reach through the seconds.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day))
    return std::nullopt;
  const char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, so the leap test matters for that day alone: 2000-02-29
  // passes, 2023-02-29 does not. The month was checked above, which keeps the index in range.
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    // The first digit counts 100000000 ns and each later one a tenth of the one before: ".25"
    // gives 200000000 + 50000000. After nine digits the scale is 0, so further digits are read
    // without effect.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int64_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // "+08:00" gives 28800 and "-03:30" gives -12600. The value is subtracted below, so
    // 09:30+08:00 becomes 01:30 UTC.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  if (second == 60) second = 59;  // a leap second reads as the last second of its minute
  const int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

int64_t to_unix_millis(SystemTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

SystemTime from_unix_millis(int64_t millis) {
  return SystemTime(
      std::chrono::duration_cast<SystemTime::duration>(std::chrono::milliseconds(millis)));
}

}  // namespace palimar::common
