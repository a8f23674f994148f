#include "store/ledger_entry_reader.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace palimar::store::detail {
namespace {

// Same limit as the system's JSON reader: the entry's own object is level 1.
constexpr size_t kMaxDepth = 128;

enum Field : int {
  kNone = -1,
  kId,
  kKind,
  kTimestamp,
  kProject,
  kAgent,
  kSummary,
  kVersionTag,
  kFilesTouched,
  kNextStep,
  kChangeScale,
  kMessage,
  kContent,
  kAttachments,
  kTodoId,
  kStatus,
  kSource,
  kDependsOn,
};

constexpr const char* kFieldNames[] = {
    "id",          "kind",         "timestamp", "project",     "agent",     "summary",
    "versionTag",  "filesTouched", "nextStep",  "changeScale", "message",   "content",
    "attachments", "todoId",       "status",    "source",      "dependsOn",
};

Field field_of(std::string_view k) {
  switch (k.size()) {
    case 2:
      if (k == "id") return kId;
      break;
    case 4:
      if (k == "kind" || k == "type") return kKind;
      break;
    case 5:
      if (k == "agent") return kAgent;
      break;
    case 6:
      if (k == "status") return kStatus;
      if (k == "source") return kSource;
      if (k == "todoId") return kTodoId;
      break;
    case 7:
      if (k == "project") return kProject;
      if (k == "summary") return kSummary;
      if (k == "message") return kMessage;
      if (k == "content") return kContent;
      if (k == "todo_id") return kTodoId;
      break;
    case 8:
      if (k == "nextStep") return kNextStep;
      break;
    case 9:
      if (k == "timestamp") return kTimestamp;
      if (k == "next_step") return kNextStep;
      if (k == "dependsOn") return kDependsOn;
      break;
    case 10:
      if (k == "versionTag") return kVersionTag;
      if (k == "depends_on") return kDependsOn;
      break;
    case 11:
      if (k == "version_tag") return kVersionTag;
      if (k == "changeScale") return kChangeScale;
      if (k == "attachments") return kAttachments;
      break;
    case 12:
      if (k == "filesTouched") return kFilesTouched;
      if (k == "change_scale") return kChangeScale;
      break;
    case 13:
      if (k == "files_touched") return kFilesTouched;
      break;
  }
  return kNone;
}

std::string* text_field(LedgerEntry& e, Field f) {
  switch (f) {
    case kId:
      return &e.id;
    case kKind:
      return &e.kind;
    case kTimestamp:
      return &e.timestamp;
    case kProject:
      return &e.project;
    case kAgent:
      return &e.agent;
    case kSummary:
      return &e.summary;
    case kVersionTag:
      return &e.version_tag;
    case kNextStep:
      return &e.next_step;
    case kMessage:
      return &e.message;
    case kContent:
      return &e.content;
    case kTodoId:
      return &e.todo_id;
    case kStatus:
      return &e.status;
    case kSource:
      return &e.source;
    default:
      return nullptr;
  }
}

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a plain run inside a string: quote, backslash, control characters and
// (when checking) the lead bytes of multi-byte sequences.
struct StopTable {
  bool plain[256];
  bool checked[256];
  constexpr StopTable() : plain(), checked() {
    for (int c = 0; c < 256; ++c) {
      const bool stop = c < 0x20 || c == '"' || c == '\\';
      plain[c] = stop;
      checked[c] = stop || c >= 0x80;
    }
  }
};
constexpr StopTable kStops;

class Reader {
 public:
  Reader(std::string_view text, bool utf8_checked)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        utf8_checked_(utf8_checked) {}

  Result<LedgerEntry> entry() {
    LedgerEntry e;
    if (!read_entry(e)) return make_error(error_);
    return e;
  }

  bool fill(LedgerEntry& e) { return read_entry(e); }

  Result<Json> value() {
    Json v;
    ws();
    if (!read_value(v, 0)) return make_error(error_);
    ws();
    if (p_ != end_) return make_error(at("trailing characters"));
    return v;
  }

 private:
  // ---- errors ----
  std::string at(std::string_view what) const {
    size_t line = 1, col = 1;
    for (const char* q = begin_; q < p_ && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return std::string(what) + " at line " + std::to_string(line) + " column " +
           std::to_string(col);
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool fail_at(std::string_view what) { return fail(at(what)); }
  bool eof_in(std::string_view what) {
    return fail_at(std::string("EOF while parsing ") + std::string(what));
  }

  void ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool expect(char c, std::string_view what) {
    ws();
    if (p_ == end_) return eof_in(what);
    if (*p_ != c) return fail_at(std::string("expected `") + c + "`");
    ++p_;
    return true;
  }

  // ---- the entry ----
  bool read_entry(LedgerEntry& e) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) return fail_at("expected value");
    ws();
    if (p_ == end_) return eof_in("a value");
    if (*p_ != '{') return wrong_type_here("a map", 0);
    ++p_;
    uint32_t filled = 0;
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
    } else {
      while (true) {
        ws();
        if (p_ == end_) return eof_in("an object");
        if (*p_ != '"') return fail_at("key must be a string");
        if (!read_string(key_)) return false;
        if (!expect(':', "an object")) return false;
        ws();
        const Field f = field_of(key_);
        if (f == kNone) {
          Json v;
          if (!read_value(v, 1)) return false;
          // A repeated unknown key keeps its later value.
          e.extra[key_] = std::move(v);
        } else {
          const uint32_t bit = 1u << f;
          if (filled & bit) return fail(std::string("duplicate field `") + kFieldNames[f] + "`");
          filled |= bit;
          if (!read_field(e, f)) return false;
        }
        ws();
        if (p_ == end_) return eof_in("an object");
        if (*p_ == ',') {
          ++p_;
          continue;
        }
        if (*p_ == '}') {
          ++p_;
          break;
        }
        return fail_at("expected `,` or `}`");
      }
    }
    ws();
    if (p_ != end_) return fail_at("trailing characters");
    return true;
  }

  bool read_field(LedgerEntry& e, Field f) {
    if (p_ == end_) return eof_in("a value");
    if (std::string* s = text_field(e, f)) {
      if (*p_ != '"') return wrong_type_here("a string", 1);
      return read_string(*s);
    }
    switch (f) {
      case kFilesTouched:
        return read_string_list(e.files_touched);
      case kDependsOn:
        return read_string_list(e.depends_on);
      case kChangeScale:
        return read_change_scale(e.change_scale);
      case kAttachments:
        return read_attachments(e.attachments);
      default:
        return fail("unknown field");
    }
  }

  // The value at p_ is of the wrong kind: read it to describe it, then refuse.
  bool wrong_type_here(std::string_view expected, size_t depth) {
    Json v;
    if (!read_value(v, depth)) return false;
    return fail(common::invalid_type(common::describe_json_value(v), expected));
  }

  bool read_string_list(std::vector<std::string>& out) {
    if (*p_ != '[') return wrong_type_here("a sequence", 1);
    if (!enter(1)) return false;
    ++p_;
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      ws();
      if (p_ == end_) return eof_in("a list");
      if (*p_ != '"') return wrong_type_here("a string", 2);
      out.emplace_back();
      if (!read_string(out.back())) return false;
      ws();
      if (p_ == end_) return eof_in("a list");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return fail_at("expected `,` or `]`");
    }
  }

  // An object whose keys are looked up by `on_key`, which answers false on error and
  // reads the value itself. Keys it does not know are read and dropped.
  template <class OnKey>
  bool read_fixed_object(size_t depth, OnKey&& on_key) {
    if (!enter(depth)) return false;
    ++p_;
    ws();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string key;
    while (true) {
      ws();
      if (p_ == end_) return eof_in("an object");
      if (*p_ != '"') return fail_at("key must be a string");
      if (!read_string(key)) return false;
      if (!expect(':', "an object")) return false;
      ws();
      if (p_ == end_) return eof_in("a value");
      if (!on_key(key)) return false;
      ws();
      if (p_ == end_) return eof_in("an object");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      return fail_at("expected `,` or `}`");
    }
  }

  bool skip_value(size_t depth) {
    Json ignored;
    return read_value(ignored, depth);
  }

  bool read_change_scale(std::optional<ChangeScale>& out) {
    if (*p_ == 'n') {
      Json v;
      if (!read_value(v, 1)) return false;
      if (!v.is_null()) return fail(common::invalid_type(common::describe_json_value(v), "a map"));
      out.reset();
      return true;
    }
    if (*p_ != '{') return wrong_type_here("a map", 1);
    ChangeScale cs;
    bool have_lines = false, have_files = false;
    const bool ok = read_fixed_object(1, [&](const std::string& key) {
      int64_t* slot = nullptr;
      if (key == "lines") {
        if (have_lines) return fail("duplicate field `lines`");
        have_lines = true;
        slot = &cs.lines;
      } else if (key == "files") {
        if (have_files) return fail("duplicate field `files`");
        have_files = true;
        slot = &cs.files;
      } else {
        return skip_value(2);
      }
      Json v;
      if (!read_value(v, 2)) return false;
      auto n = common::read_i64(v);
      if (!n) return fail(n.error());
      *slot = *n;
      return true;
    });
    if (!ok) return false;
    out = cs;
    return true;
  }

  bool read_attachments(std::vector<Attachment>& out) {
    if (*p_ != '[') return wrong_type_here("a sequence", 1);
    if (!enter(1)) return false;
    ++p_;
    ws();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    while (true) {
      ws();
      if (p_ == end_) return eof_in("a list");
      if (*p_ != '{') return wrong_type_here("a map", 2);
      out.emplace_back();
      if (!read_attachment(out.back())) return false;
      ws();
      if (p_ == end_) return eof_in("a list");
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      return fail_at("expected `,` or `]`");
    }
  }

  bool read_attachment(Attachment& a) {
    unsigned filled = 0;
    return read_fixed_object(2, [&](const std::string& key) {
      std::string* text = nullptr;
      unsigned bit = 0;
      if (key == "name") {
        text = &a.name, bit = 1;
      } else if (key == "path") {
        text = &a.path, bit = 2;
      } else if (key == "mime") {
        text = &a.mime, bit = 4;
      } else if (key == "kind") {
        text = &a.kind, bit = 8;
      } else if (key == "size") {
        bit = 16;
      } else {
        return skip_value(3);
      }
      if (filled & bit) return fail("duplicate field `" + key + "`");
      filled |= bit;
      if (text) {
        if (*p_ != '"') return wrong_type_here("a string", 3);
        return read_string(*text);
      }
      Json v;
      if (!read_value(v, 3)) return false;
      auto n = common::read_u64(v);
      if (!n) return fail(n.error());
      a.size = *n;
      return true;
    });
  }

  // ---- generic values ----
  // `depth`: how many arrays and objects enclose the value.
  bool enter(size_t depth) {
    if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }

  bool read_value(Json& out, size_t depth) {
    ws();
    if (p_ == end_) return eof_in("a value");
    switch (*p_) {
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case '{': {
        if (!enter(depth)) return false;
        ++p_;
        out = Json::object();
        ws();
        if (p_ < end_ && *p_ == '}') {
          ++p_;
          return true;
        }
        std::string key;
        while (true) {
          ws();
          if (p_ == end_) return eof_in("an object");
          if (*p_ != '"') return fail_at("key must be a string");
          if (!read_string(key)) return false;
          if (!expect(':', "an object")) return false;
          Json v;
          if (!read_value(v, depth + 1)) return false;
          out[key] = std::move(v);
          ws();
          if (p_ == end_) return eof_in("an object");
          if (*p_ == ',') {
            ++p_;
            continue;
          }
          if (*p_ == '}') {
            ++p_;
            return true;
          }
          return fail_at("expected `,` or `}`");
        }
      }
      case '[': {
        if (!enter(depth)) return false;
        ++p_;
        out = Json::array();
        ws();
        if (p_ < end_ && *p_ == ']') {
          ++p_;
          return true;
        }
        while (true) {
          Json v;
          if (!read_value(v, depth + 1)) return false;
          out.push_back(std::move(v));
          ws();
          if (p_ == end_) return eof_in("a list");
          if (*p_ == ',') {
            ++p_;
            continue;
          }
          if (*p_ == ']') {
            ++p_;
            return true;
          }
          return fail_at("expected `,` or `]`");
        }
      }
      case 't':
        return literal("true", Json(true), out);
      case 'f':
        return literal("false", Json(false), out);
      case 'n':
        return literal("null", Json(nullptr), out);
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return read_number(out);
        return fail_at("expected value");
    }
  }

  bool literal(std::string_view word, Json value, Json& out) {
    if (static_cast<size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail_at("expected value");
    }
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  bool read_number(Json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return eof_in("a number");
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    } else {
      return fail_at("invalid number");
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail_at("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return fail_at("invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      is_float = true;
    }
    if (!is_float) {
      uint64_t magnitude = 0;
      bool overflow = false;
      for (const char* q = start + (negative ? 1 : 0); q < int_end; ++q) {
        const uint64_t d = static_cast<uint64_t>(*q - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + d;
      }
      if (!overflow) {
        if (!negative) {
          out = magnitude;
          return true;
        }
        constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
        if (magnitude <= kMinMagnitude) {
          out = magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                           : -static_cast<int64_t>(magnitude);
          return true;
        }
      }
      // Beyond 64 bits: a floating-point number, as the system's JSON reader does.
    }
    // strtod rather than from_chars: it tells overflow (refused) from underflow (zero).
    // Always in the C locale, whatever decimal sign the desktop's locale uses.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string digits(start, p_);
    const double d = ::strtod_l(digits.c_str(), nullptr, c_locale);
    if (!std::isfinite(d)) return fail_at("number out of range");
    out = d;
    return true;
  }

  // ---- strings ----
  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(uint32_t& out) {
    if (end_ - p_ < 4) return eof_in("a string");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_digit(p_[i]);
      if (h < 0) return fail_at("invalid escape");
      v = (v << 4) | static_cast<uint32_t>(h);
    }
    p_ += 4;
    out = v;
    return true;
  }

  static void append_code_point(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Length of the well-formed UTF-8 sequence at p_, 0 when it is not one.
  size_t utf8_sequence() const {
    const auto b0 = static_cast<unsigned char>(*p_);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (static_cast<size_t>(end_ - p_) <= need) return 0;
    for (size_t i = 1; i <= need; ++i) {
      const auto b = static_cast<unsigned char>(p_[i]);
      if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    }
    return need + 1;
  }

  // p_ at the opening quote; `out` is replaced by the string's text.
  bool read_string(std::string& out) {
    out.clear();
    ++p_;
    const bool* stops = utf8_checked_ ? kStops.plain : kStops.checked;
    while (true) {
      const char* run = p_;
      while (p_ < end_ && !stops[static_cast<unsigned char>(*p_)]) ++p_;
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ == end_) return eof_in("a string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        const size_t n = utf8_sequence();
        if (n == 0) return fail_at("invalid unicode code point");
        out.append(p_, n);
        p_ += n;
        continue;
      }
      if (c < 0x20)
        return fail_at("control character (\\u0000-\\u001F) found while parsing a string");
      // Backslash.
      ++p_;
      if (p_ == end_) return eof_in("a string");
      const char e = *p_++;
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
              return fail_at("unexpected end of hex escape");
            p_ += 2;
            uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return fail_at("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_code_point(out, cp);
          break;
        }
        default:
          --p_;
          return fail_at("invalid escape");
      }
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  bool utf8_checked_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<LedgerEntry> read_entry_text(std::string_view text, bool utf8_checked) {
  return Reader(text, utf8_checked).entry();
}

bool read_entry_into(std::string_view text, bool utf8_checked, LedgerEntry& out) {
  return Reader(text, utf8_checked).fill(out);
}

Result<Json> read_json_lenient(std::string_view text) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return make_error("expected value at line 1 column 1");
  }
  return Reader(text, false).value();
}

}  // namespace palimar::store::detail

namespace palimar::store::detail {

bool is_entry_key(std::string_view key) { return field_of(key) != kNone; }

}  // namespace palimar::store::detail
