#include "work/proposal_decisions.h"

#include <map>

#include "common/text.h"
#include "git/ledger_records.h"
#include "store/config.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/project.h"
#include "work/notes.h"

namespace palimar::work {
namespace {

constexpr const char* kContainerRefusal =
    "这是容器目录，记账/注入/导入已暂停。请在项目页选择「仍然保留」或移除后登记具体子项目。";

// The path is tried on all projects before any name, so a proposal with a known path is not caught
// by another project of the same name. The result points into the given vector; null when neither
// matches.
const store::Project* project_of(const std::vector<store::Project>& projects, const Proposal& p) {
  for (const auto& project : projects)
    if (project.path == p.project_path) return &project;
  for (const auto& project : projects)
    if (project.name == p.project) return &project;
  return nullptr;
}

}  // namespace

Result<CommitOutcome> decide_proposal(const std::string& proposal_id, const std::string& action,
                                      const std::optional<std::string>& message) {
  const store::Config config = store::load_config();
  const auto projects = store::load_projects();
  const auto proposals = derive_proposals(projects, *store::read_ledger(), config);
  const Proposal* proposal = nullptr;
  for (const auto& p : proposals)
    if (p.id == proposal_id) proposal = &p;
  if (!proposal) return make_error("提交建议不存在");

  // Split and reject are handled before the project is looked up, so they also work for a proposal
  // whose project is not registered.
  if (action == "split") {
    if (Status s =
            record_proposal_decision(proposal_id, {"split", git::now_rfc3339(), "", "已要求拆分"});
        !s)
      return s.failure();
    std::string groups;
    // Files a.cpp and b.cpp give "a.cpp、b.cpp"; a proposal that lists no files gets the general
    // advice below.
    for (const auto& f : proposal->file_list) groups += (groups.empty() ? "" : "、") + f;
    if (groups.empty()) groups = "按功能点拆分为多个单一意图的提交";
    return CommitOutcome{true, "已标记为待拆分。建议按文件/功能分组提交：" + groups, ""};
  }
  if (action == "reject") {
    if (Status s =
            record_proposal_decision(proposal_id, {"rejected", git::now_rfc3339(), "", "人工拒绝"});
        !s)
      return s.failure();
    return CommitOutcome{true, "已拒绝该提交建议", ""};
  }
  if (action != "approve") return make_error("未知操作");
  // Only an executed proposal is turned away here, so that it is not committed a second time; one
  // marked rejected or split can still be approved.
  if (proposal->status == "executed") return make_error("该建议已执行");
  const store::Project* project = project_of(projects, *proposal);
  if (!project) return make_error("未找到该建议对应的已登记项目，请先在设置中登记项目");
  if (store::is_container(*project)) return make_error(kContainerRefusal);
  return run_controlled_commit(*project, *proposal, config, message, false);
}

Result<CommitOutcome> send_proposal_to_agent(const std::string& proposal_id,
                                             const std::optional<std::string>& requirement,
                                             TodoRuns& runs, SharedRunReports emit,
                                             DispatchHost& host) {
  const store::Config config = store::load_config();
  const auto projects = store::load_projects();
  const auto proposals = derive_proposals(projects, *store::read_ledger(), config);
  const Proposal* proposal = nullptr;
  for (const auto& p : proposals)
    if (p.id == proposal_id) proposal = &p;
  if (!proposal) return make_error("提交建议不存在");
  const store::Project* project = project_of(projects, *proposal);
  if (!project) return make_error("未找到该建议对应的已登记项目");
  if (store::is_container(*project)) return make_error(kContainerRefusal);
  const std::string lines = std::to_string(config.split_above_lines);
  const std::string files = std::to_string(config.split_above_files);
  const std::string wanted(common::trim(requirement.value_or("")));
  // The user's own wording gets the current thresholds added: "先拆测试" with limits of 400 lines and
  // 10 files is followed by a new line starting "当前拆分阈值：400 行 / 10 文件". A blank requirement counts
  // as none and is replaced by a request built from the proposal's counts.
  const std::string request =
      !wanted.empty()
          ? wanted + "\n当前拆分阈值：" + lines + " 行 / " + files + " 文件；如超过请先拆分再提交。"
          : "这次改动 " + std::to_string(proposal->lines) + " 行 / " +
                std::to_string(proposal->files) + " 文件，超过拆分阈值（" + lines + " 行 / " +
                files + " 文件）。请按功能或目录拆成多个单一意图的小提交，每次不超过 " + lines +
                " 行、" + files + " 文件；不要 push。";
  const std::string text = "处理提交建议「" + proposal->message + "」：" + proposal->summary +
                           "。要求：" + request + " 完成后回写 todo done；不要自行 push。";
  auto todo = append_app_entry(project->name, "todo", text, {});
  PALIMAR_TRY(todo);
  // With the status "split" the proposal is no longer pending, so reject_superseded_proposals
  // passes over it.
  if (Status s = record_proposal_decision(
          proposal_id, {"split", git::now_rfc3339(), "", "已交给项目 Agent 处理：" + request});
      !s)
    return s.failure();
  auto outcome = dispatch_todo(todo->id, std::nullopt, request, false, host);
  PALIMAR_TRY(outcome);
  runs.start_watchers(todo->id, *outcome, std::move(emit));
  return CommitOutcome{true,
                       "已创建待办 todo:" + todo->id + " 并交给「" +
                           (outcome->agent_name.empty() ? "项目 Agent" : outcome->agent_name) +
                           "」处理。完成后待办会自动结束；新的提交建议会回到审批列表。",
                       ""};
}

// Keeps one pending proposal per project name and returns how many it rejected: pending ones from
// 09:00, 10:00 and 11:00 leave the last and give 2. Each rejection is saved separately, so an
// error part-way keeps those already recorded.
Result<uint64_t> reject_superseded_proposals() {
  const auto proposals =
      derive_proposals(store::load_projects(), *store::read_ledger(), store::load_config());
  std::map<std::string, const Proposal*> newest;
  for (const auto& p : proposals) {
    if (p.status != "pending") continue;
    // emplace changes nothing when the project already has a candidate. On equal timestamps the
    // first one met stays, because the comparison is strict.
    auto [it, fresh] = newest.emplace(p.project, &p);
    if (!fresh && p.created_at > it->second->created_at) it->second = &p;
  }
  uint64_t rejected = 0;
  for (const auto& p : proposals) {
    // The first pass gave every project with a pending proposal an entry, so this lookup finds
    // one; comparing addresses tells the kept proposal from the others.
    if (p.status != "pending" || newest[p.project] == &p) continue;
    if (Status s = record_proposal_decision(
            p.id, {"rejected", git::now_rfc3339(), "", "已被更新的同项目建议取代"});
        !s)
      return s.failure();
    ++rejected;
  }
  return rejected;
}

}  // namespace palimar::work
