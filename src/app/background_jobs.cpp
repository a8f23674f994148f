#include "app/background_jobs.h"
#include "app/subsystems.h"

#include <malloc.h>

#include <exception>
#include <filesystem>
#include <source_location>

#include "agents/agent_detection.h"
#include "agents/sessions_list.h"
#include "app/logs.h"
#include "common/file_io.h"
#include "store/config.h"
#include "store/container.h"
#include "store/ledger.h"
#include "store/project.h"
#include "store/project_hooks.h"

namespace palimar::app {

namespace fs = std::filesystem;

namespace {

bool no_container(const store::Project& p) {
  return p.allow_container || store::cached_child_project_count(fs::path(p.path)) < 3;
}

const store::Project* first_named(const std::vector<store::Project>& projects,
                                  const std::string& name) {
  for (const store::Project& p : projects) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// A job goes on past the failure of what it calls, but the failure is recorded: a pass
// that fails every time would otherwise look like one that has nothing to do.
template <class F>
void guarded(F&& f, std::source_location where = std::source_location::current()) {
  try {
    f();
  } catch (const std::exception& e) {
    report_internal_failure(e.what(), where);
  } catch (...) {
    report_internal_failure("", where);  // recorded as an unknown payload
  }
}

// The installed agents and the shared contract target, in detection order: what the
// context is rendered for.
std::vector<std::string> context_agent_ids() {
  std::vector<std::string> ids;
  guarded([&] {
    for (const agents::DetectedAgent& a : agents::detect_agents()) {
      if (a.installed) ids.push_back(a.id);
    }
  });
  ids.push_back("__universal__");
  return ids;
}

}  // namespace

void startup_pass(const Subsystems& services, const EventSink& emit) {
  guarded([] { (void)agents::detect_agents(); });
  guarded([] { (void)agents::cached_agent_sessions(); });
  // For the ids the sync pass below renders for: with fewer, the two renders list the
  // agents of the context index in another order, and every start wrote it twice over.
  guarded([&] { services.sync_agent_context(context_agent_ids()); });
  const std::shared_ptr<const store::ProjectHooks> hooks = services.project_hooks();
  for (const store::Project& p : store::load_projects()) {
    guarded([&] {
      const bool allowed = no_container(p);
      if (allowed && !p.guard_disabled && hooks->is_git_repo(p.path)) hooks->install_git_guard(p);
      if (allowed) services.refresh_project_contracts(p);
    });
  }
  guarded([&] { sync_pass(services); });
  if (emit) emit("ledger-changed", OrderedJson(nullptr));
}

void auto_commit_pass(const Subsystems& services) {
  const store::Config config = store::load_config();
  if (!config.auto_commit) return;
  const std::vector<store::Project> projects = store::load_projects();
  const store::LedgerList ledger = store::read_ledger();
  for (const work::Proposal& proposal : services.derive_proposals(projects, ledger, config)) {
    if (proposal.status != "pending" || proposal.decision != "auto") continue;
    const store::Project* project = first_named(projects, proposal.project);
    if (!project || !no_container(*project)) continue;
    guarded([&] { services.run_controlled_commit(*project, proposal, config); });
  }
}

void sync_pass(const Subsystems& services) {
  const std::vector<std::string> ids = context_agent_ids();
  guarded([&] { services.sync_agent_context(ids); });

  const std::vector<store::Project> projects = store::load_projects();
  const store::LedgerList ledger = store::read_ledger();
  const std::vector<work::Todo> todos = services.derive_todos(ledger);
  for (const store::Project& p : projects)
    guarded([&] { services.write_todo_inbox(p.name, todos); });
  for (const work::Todo& todo : todos) {
    if (todo.status != "doing" && todo.status != "open") continue;
    const store::Project* project = first_named(projects, todo.project);
    if (!project) continue;
    guarded([&] { services.ingest_todo_result(todo.id, project->path, project->name); });
  }
}

BackgroundJobs::BackgroundJobs(std::shared_ptr<const Subsystems> services, EventSink emit,
                               JobTiming timing, std::function<void()> after_startup_pass)
    : services_(std::move(services)),
      emit_(std::move(emit)),
      timing_(timing),
      after_startup_pass_(std::move(after_startup_pass)) {
  threads_.emplace_back([this] {
    set_thread_name("startup-pass");
    guarded([this] { startup_pass(*services_, emit_); });
    // The pass reads every file of the profile at once; what it freed goes back to the
    // system instead of staying in the heaps of the threads that read it.
    ::malloc_trim(0);
    if (after_startup_pass_) after_startup_pass_();
  });
  threads_.emplace_back([this] {
    set_thread_name("auto-commit-job");
    loop(timing_.auto_commit_period, [this] { auto_commit_pass(*services_); });
  });
  threads_.emplace_back([this] {
    set_thread_name("sync-job");
    loop(timing_.sync_period, [this] { sync_pass(*services_); });
  });
}

BackgroundJobs::~BackgroundJobs() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BackgroundJobs::loop(std::chrono::milliseconds period, const std::function<void()>& pass) {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stop_cv_.wait_for(lock, period, [this] { return stopping_; })) return;
    }
    guarded(pass);
    ::malloc_trim(0);
  }
}

}  // namespace palimar::app
