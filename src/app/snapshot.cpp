#include "app/snapshot.h"
#include "app/logs.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "agents/agent_commands.h"
#include "agents/agent_detection.h"
#include "agents/sessions_list.h"
#include "app/project_overview.h"
#include "common/clock.h"
#include "common/text.h"
#include "common/time.h"
#include "store/config.h"
#include "store/ledger.h"
#include "store/paths.h"
#include "store/project.h"
#include "store/snapshot_cache.h"

namespace palimar::app {

namespace {

constexpr std::string_view kBookkeepingKinds[] = {
    "injection",     "git_commit",      "todo_update",     "usage_event",
    "commit_result", "commit_proposal", "workspace_change"};
constexpr auto kWeek = std::chrono::seconds(604800);

std::string text_at(const OrderedJson& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

OrderedJson as_array(OrderedJson value) {
  return value.is_array() ? std::move(value) : OrderedJson::array();
}

// One status per project. The statuses are read in parallel by a bounded set of
// threads: a dashboard with many projects must not start one thread (and one git)
// per project at once.
std::vector<git::RepoStatus> repo_statuses(const std::vector<store::Project>& projects,
                                           const Subsystems& services) {
  std::vector<git::RepoStatus> statuses(projects.size());
  if (projects.size() < 2) {
    for (size_t i = 0; i < projects.size(); ++i)
      statuses[i] = services.repo_status(projects[i].path);
    return statuses;
  }
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < projects.size(); i = next++) {
      try {
        statuses[i] = services.repo_status(projects[i].path);
      } catch (const std::exception& e) {
        report_internal_failure(std::string("repository status: ") + e.what());
        statuses[i] = git::RepoStatus{};
      } catch (...) {
        report_internal_failure("repository status: 未知 panic 载荷");
        statuses[i] = git::RepoStatus{};
      }
    }
  };
  std::vector<std::thread> threads;
  // The building thread works too, so it starts one thread fewer than the bound.
  const size_t count = std::min(projects.size(), kRepoWarmUpThreads) - 1;
  for (size_t t = 0; t < count; ++t) {
    try {
      threads.emplace_back([&work] {
        set_thread_name("snapshot-warm-up");
        work();
      });
    } catch (...) {
      break;  // fewer threads; the ones running (or this one) still cover every project
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  return statuses;
}

OrderedJson newest_calls(OrderedJson calls) {
  std::vector<OrderedJson> list;
  for (auto& c : as_array(std::move(calls))) list.push_back(std::move(c));
  std::stable_sort(list.begin(), list.end(), [](const OrderedJson& a, const OrderedJson& b) {
    return text_at(a, "timestamp") > text_at(b, "timestamp");
  });
  OrderedJson out = OrderedJson::array();
  for (size_t i = 0; i < list.size() && i < kSnapshotGatewayCalls; ++i)
    out.push_back(std::move(list[i]));
  return out;
}

}  // namespace

bool is_activity_kind(std::string_view kind) {
  return std::find(std::begin(kBookkeepingKinds), std::end(kBookkeepingKinds), kind) ==
         std::end(kBookkeepingKinds);
}

OrderedJson build_snapshot(const Subsystems& services) {
  const store::LedgerList ledger = store::read_ledger();
  std::vector<const store::LedgerEntry*> activity;
  activity.reserve(ledger->size());
  for (const store::LedgerEntry& e : *ledger) {
    if (is_activity_kind(e.kind)) activity.push_back(&e);
  }

  const store::Config config = store::load_config();
  const std::vector<store::Project> projects = store::load_projects();
  const std::vector<work::Proposal> derived = services.derive_proposals(projects, ledger, config);
  const std::vector<agents::AgentSession> sessions = agents::cached_agent_sessions();
  const std::vector<git::RepoStatus> statuses = repo_statuses(projects, services);

  // The project rows, from one pass over the activity entries and the proposals.
  std::map<std::string, std::vector<const store::LedgerEntry*>, std::less<>> by_project;
  for (const store::LedgerEntry* e : activity) by_project[e->project].push_back(e);
  std::map<std::string, size_t, std::less<>> pending_by_project;
  size_t pending_total = 0;
  for (const work::Proposal& p : derived) {
    if (p.status != "pending") continue;
    ++pending_total;
    ++pending_by_project[p.project];
  }
  OrderedJson project_rows = OrderedJson::array();
  for (size_t i = 0; i < projects.size(); ++i) {
    OverviewInputs in;
    if (auto it = by_project.find(projects[i].name); it != by_project.end())
      in.entries = it->second;
    in.repo = statuses[i];
    if (auto it = pending_by_project.find(projects[i].name); it != pending_by_project.end())
      in.pending_proposals = it->second;
    project_rows.push_back(project_overview(projects[i], in, sessions, services));
  }

  const std::vector<agents::DetectedAgent> detected = agents::detect_agents();

  // What "run" would start, so the card and the todo show the agent that will run.
  const auto executors = services.resolve_project_executors(projects, sessions, detected, ledger);
  auto executor_of = [&](size_t i) -> const agents::DetectedAgent* {
    return i < executors.size() && executors[i] ? &*executors[i] : nullptr;
  };
  for (size_t i = 0; i < projects.size() && i < project_rows.size(); ++i) {
    const agents::DetectedAgent* e = executor_of(i);
    project_rows[i]["executorId"] = e ? e->id : "";
    project_rows[i]["executorName"] = e ? e->name : "";
  }

  OrderedJson todos = work::todos_to_value(services.derive_todos(ledger));
  for (OrderedJson& todo : todos) {
    if (!todo.is_object()) continue;
    const std::string project = text_at(todo, "project");
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const store::Project& p) { return p.name == project; });
    if (it == projects.end()) continue;
    todo["executorAgent"] = it->executor_agent;
    const agents::DetectedAgent* e = executor_of(static_cast<size_t>(it - projects.begin()));
    todo["executorId"] = e ? e->id : "";
    todo["executorName"] = e ? e->name : "";
  }

  OrderedJson usage = usage::usage_rows_json(services.build_usage_summary());
  OrderedJson timing =
      agents::project_timing_json(services.compute_project_timing(projects, todos, ledger));
  const int64_t today_minutes = services.today_work_minutes(ledger);

  OrderedJson entries = OrderedJson::array();
  const size_t first = activity.size() > kSnapshotEntries ? activity.size() - kSnapshotEntries : 0;
  for (size_t i = first; i < activity.size(); ++i)
    entries.push_back(store::ledger_entry_to_ordered(*activity[i]));

  const auto now = common::clock().now();
  uint64_t last_7d = 0;
  uint64_t security = 0;
  for (const store::LedgerEntry* e : activity) {
    if (e->kind == "security_event") ++security;
    if (auto t = common::parse_rfc3339(e->timestamp); t && now - *t < kWeek) ++last_7d;
  }
  uint64_t installed = 0;
  for (const agents::DetectedAgent& a : detected) installed += a.installed ? 1 : 0;
  OrderedJson stats{{"totalProjects", projects.size()}, {"totalEntries", activity.size()},
                    {"entriesLast7d", last_7d},         {"pendingProposals", pending_total},
                    {"securityEvents", security},       {"installedAgents", installed},
                    {"todayMinutes", today_minutes}};

  OrderedJson snapshot = OrderedJson::object();
  snapshot["projects"] = std::move(project_rows);
  snapshot["agents"] = agents::detected_agents_value(detected);
  snapshot["entries"] = std::move(entries);
  snapshot["proposals"] = work::proposals_to_value(derived);
  snapshot["todos"] = std::move(todos);
  snapshot["stats"] = std::move(stats);
  snapshot["config"] = store::config_to_value(config);
  snapshot["ledgerPath"] = common::lossy_utf8(store::ledger_path().string());
  snapshot["usage"] = std::move(usage);
  snapshot["timing"] = std::move(timing);
  snapshot["gatewayHijack"] = gateway::hijack_status_json(services.hijack_status());
  snapshot["taskUsage"] = usage::todo_usage_json(services.summarize_todo_usage());
  snapshot["gatewayCalls"] = newest_calls(services.load_llm_calls());
  snapshot["chatRuns"] = as_array(services.chat_runs());
  snapshot["skills"] = as_array(services.load_skill_library());
  return snapshot;
}

OrderedJson snapshot_cache(const Subsystems& services) {
  auto young = []() -> std::optional<OrderedJson> {
    std::optional<store::CachedSnapshot> held = store::read_snapshot_cache();
    if (!held) return std::nullopt;
    const auto now = common::clock().steady_now();
    if (now >= held->built_at && now - held->built_at < kSnapshotCacheAge)
      return std::move(held->snapshot);
    return std::nullopt;
  };
  if (auto held = young()) return std::move(*held);
  // Those that waited for the build under way take what it stored, unless a change came
  // in meanwhile.
  const auto one_at_a_time = store::hold_snapshot_build();
  if (auto held = young()) return std::move(*held);
  const uint64_t generation = store::snapshot_cache_generation();
  OrderedJson fresh = build_snapshot(services);
  store::store_snapshot_cache_if_current(fresh, common::clock().steady_now(), generation);
  return fresh;
}

Result<OrderedJson> get_snapshot(const Subsystems& services) {
  try {
    return snapshot_cache(services);
  } catch (const std::exception& e) {
    report_internal_failure(std::string("get_snapshot: ") + e.what());
    return make_error(std::string("读取快照失败：") + e.what());
  } catch (...) {
    report_internal_failure("get_snapshot: 未知 panic 载荷");
    return make_error("读取快照失败：unknown error");
  }
}

}  // namespace palimar::app
