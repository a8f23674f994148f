#include "inject/global_persona.h"

#include <set>

#include "common/ascii_case.h"
#include "common/text.h"
#include "common/time.h"
#include "inject/files.h"
#include "inject/host.h"
#include "inject/skill_library.h"
#include "inject/text_builders.h"
#include "inject/user_files.h"
#include "store/backups.h"
#include "store/paths.h"

namespace palimar::inject {

namespace {

const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>&
legacy_memory_files() {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"trae", {"~/.trae/memory/user_profile.md"}},
      {"trae-cn", {"~/.trae-cn/memory/user_profile.md"}},
      {"qoder", {"~/.qoder/memory/MEMORY.md"}},
      {"qoder-cn", {"~/.qoder-cn/memory/MEMORY.md", "~/.qoder-cn/AGENTS.md"}},
      {"workbuddy", {"~/.workbuddy/MEMORY.md", "~/.workbuddy-ai/MEMORY.md"}},
      {"minimax-code", {"~/.minimax/memory/user.md", "~/.minimax/agents/mavis/memory/MEMORY.md"}},
  };
  return table;
}

std::string build_block(std::string_view agent_id, const std::string& persona,
                        const std::string& skills) {
  std::string b = std::string(kGlobalPersonaStart) + "\n";
  b += "## Palimar 常驻人设与技能（自动生成）\n\n";
  b += "> 由 Palimar 维护，拖拽分配后立即生效；不要编辑或提交本段。人设已直接内联，与是否执行 "
       "Palimar 任务无关。\n\n";
  b += persona_and_skills_text(agent_id, persona, skills);
  b += std::string(kGlobalPersonaEnd);
  return redact_secrets(b);
}

}  // namespace

std::filesystem::path agent_context_file_path(std::string_view agent_id) {
  return agents_dir_path() / (store::sanitize_file_name(agent_id) + ".md");
}

std::string persona_and_skills_text(std::string_view agent_id, const std::string& persona,
                                    const std::string& skills) {
  std::string b;
  if (!common::is_blank(persona)) {
    b += "**"
         "以下人设是你的常驻身份与行为准则：说话方式、决策方式和工作习惯都必须遵循；与项目通用偏好"
         "冲突时，以人设为准。**\n\n";
    b += persona + "\n\n";
  }
  if (!common::is_blank(skills)) b += skills + "\n";
  b += "完整上下文与记忆文件：`" + path_text(agent_context_file_path(agent_id)) +
       "`（需要时再读取）。\n";
  return b;
}

std::string build_persona_text(const std::vector<PoolDocuments>& pools, bool with_memory,
                               size_t budget) {
  std::vector<std::string> sections;
  for (const auto& docs : pools) {
    if (!common::is_blank(docs.pool_name))
      sections.push_back("**你的身份：" + docs.pool_name + "**");
    for (const auto& p : docs.persona_docs)
      if (auto t = read_text_truncated(p)) sections.push_back(std::move(*t));
    if (with_memory) {
      std::string mem = render_memory_section(docs);
      if (!common::is_blank(mem)) sections.push_back(std::move(mem));
    }
  }
  std::string joined;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i) joined += "\n\n";
    joined += sections[i];
  }
  return redact_secrets(truncate_skill_text(joined, budget));
}

std::optional<std::string> merge_global_persona_block(std::string_view existing,
                                                      std::string_view block) {
  std::string out;
  // An end marker with no block open before it is the user's text; a start marker
  // without its end leaves no span that surely holds only ours.
  const size_t s = find_line_marker(existing, kGlobalPersonaStart);
  if (s != std::string_view::npos) {
    const size_t e = find_line_marker(existing, kGlobalPersonaEnd, s);
    if (e == std::string_view::npos) return std::nullopt;
    const size_t end = e + kGlobalPersonaEnd.size();
    const std::string_view before = common::trim(existing.substr(0, s));
    const std::string_view after = common::trim_start(existing.substr(end));
    for (std::string_view piece : {block, before, after}) {
      if (piece.empty()) continue;
      if (!out.empty()) out += "\n\n";
      out += piece;
    }
  } else {
    if (block.empty()) return std::nullopt;
    if (common::is_blank(existing)) {
      out = std::string(block);
    } else {
      out = std::string(block) + "\n\n" + std::string(common::trim_start(existing));
    }
  }
  if (out == existing) return std::nullopt;
  return out;
}

Status backup_global_file(const std::filesystem::path& path, std::string_view agent_id,
                          std::string_view old_text, std::string_view new_text) {
  const UserFile file = resolve_user_file(path);
  if (!file.refusal.empty()) return make_error(file.refusal);
  if (!common::is_blank(old_text)) {
    // No copy of the user's file, no change to it.
    auto copy = store::copy_into_backups(
        file.target, "global-" + store::sanitize_file_name(agent_id) + "-", ".bak");
    if (!copy) return make_error("备份原文件失败：" + copy.error());
    store::write_backup_meta(path, *copy);
  }
  if (!common::is_blank(new_text)) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return write_user_file(file, new_text);
  }
  return clear_user_file(file);
}

size_t inject_global_persona(const InjectHost& host, const std::vector<std::string>& agent_ids) {
  std::set<std::string> pool_agents, skill_agents;
  const auto pools = load_persona_pools();
  for (const auto& p : pools) pool_agents.insert(p.agents.begin(), p.agents.end());
  const auto library = load_skill_library();
  for (const auto& s : library) skill_agents.insert(s.agents.begin(), s.agents.end());

  size_t count = 0;
  std::set<std::string> handled;
  for (const auto& id : agent_ids) {
    if (!handled.insert(id).second) continue;
    std::vector<std::filesystem::path> targets;
    if (auto profile = find_user_agent_profile(host, id)) {
      for (const auto& g : profile->global_instructions) {
        auto p = store::expand_home(g);
        if (!p) continue;
        if (is_dir_no_throw(p->parent_path()) || is_dir_no_throw(p->parent_path().parent_path()))
          targets.push_back(*p);
      }
    }
    std::string block;
    if (pool_agents.count(id) || skill_agents.count(id)) {
      const std::string persona = build_persona_text(gather_pool_documents(pools, id), true, 1200);
      const std::string skills = render_assigned_skills(id, library);
      if (!common::is_blank(persona) || !common::is_blank(skills))
        block = build_block(id, persona, skills);
    }
    for (const auto& target : targets) {
      TextRead read = read_text(target);
      // A file we cannot read as text is never rewritten: its content would be lost.
      if (read.state == TextState::kNotUtf8 || read.state == TextState::kFailed) continue;
      const std::string old_text = read.ok() ? read.text : std::string();
      std::string new_text;
      if (common::equals_ascii_ci(file_name_text(target), "soul.md")) {
        std::string front, body = old_text;
        if (old_text.size() >= 3 && old_text.starts_with("---")) {
          const size_t close = old_text.find("\n---", 3);
          if (close != std::string::npos) {
            front = std::string(common::trim_end(std::string_view(old_text).substr(0, close + 4)));
            size_t b = close + 4;
            while (b < old_text.size() && old_text[b] == '\n') ++b;
            body = old_text.substr(b);
          }
        }
        auto merged = merge_global_persona_block(body, block);
        if (!merged) continue;
        if (front.empty())
          new_text = *merged;
        else if (common::is_blank(*merged))
          new_text = front;
        else
          new_text = front + "\n\n" + *merged;
      } else {
        auto merged = merge_global_persona_block(old_text, block);
        if (!merged) continue;
        new_text = std::move(*merged);
      }
      if (backup_global_file(target, id, old_text, new_text).ok()) ++count;
    }
    for (const auto& [legacy_id, files] : legacy_memory_files()) {
      if (legacy_id != id) continue;
      for (auto f : files) {
        const std::filesystem::path path(store::expand_env_placeholders(f));
        if (!exists_no_throw(path)) continue;
        TextRead read = read_text(path);
        if (!read.ok()) continue;
        auto merged = merge_global_persona_block(read.text, "");
        if (!merged) continue;
        if (backup_global_file(path, id, read.text, *merged).ok()) ++count;
      }
    }
  }
  return count;
}

}  // namespace palimar::inject
