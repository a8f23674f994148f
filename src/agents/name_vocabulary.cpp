#include "agents/name_vocabulary.h"

#include "common/text.h"

namespace palimar::agents {

const std::array<std::string_view, 64> kAgentKeywords = {
    "claude",    "codex",      "copilot",   "cursor",   "windsurf",  "cline",        "kilo code",
    "aider",     "opencode",   "open code", "goose",    "kiro",      "junie",        "warp",
    "augment",   "amazon q",   "openhands", "crush",    "devin",     "mistral vibe", "trae",
    "workbuddy", "work buddy", "codebuddy", "marscode", "mars code", "doubao",       "豆包",
    "qoder",     "qwen",       "通义",      "lingma",   "灵码",      "comate",       "文心",
    "iflow",     "心流",       "kimi",      "minimax",  "mimo",      "zcode",        "codegeex",
    "deepseek",  "cindy",      "iflycode",  "讯飞",     "deveco",    "grok",         "hermes",
    "muse code", "atomcode",   "nanobot",   "shelley",  "paimon",    "miniq",        "empryo",
    "hanako",    "智能体",     "编程助手",  "代码助手", "ai coding", "ai code",      "ai ide",
    "ai agent",
};

const std::array<std::string_view, 24> kAuxiliaryWords = {
    "uninstall", "unins",    "updater", "update ", "update.exe",    "redistributable",
    "runtime",   "driver",   "service", "crash",   "reporter",      "webview",
    "node.js",   "python",   "sdk",     "library", "documentation", "readme",
    "卸载",      "管理工具", "report",  "problem", "installer",     " hub",
};

std::string normalize_agent_name(std::string_view text) {
  std::string lower = common::to_lower(text);
  std::string out;
  out.reserve(lower.size());
  bool pending_blank = false;
  size_t pos = 0;
  while (pos < lower.size()) {
    size_t start = pos;
    char32_t cp = common::decode_utf8(lower, pos);
    if (common::is_alphanumeric(cp)) {
      if (pending_blank && !out.empty()) out.push_back(' ');
      pending_blank = false;
      out.append(lower, start, pos - start);
    } else {
      pending_blank = true;
    }
  }
  return out;
}

bool contains_agent_keyword(std::string_view normalized) {
  for (auto k : kAgentKeywords) {
    if (normalized.find(k) != std::string_view::npos) return true;
  }
  return false;
}

bool is_auxiliary_program(std::string_view text) {
  std::string lower = common::to_lower(text);
  for (auto w : kAuxiliaryWords) {
    if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

}  // namespace palimar::agents
