#pragma once
// What the updater remembers between commands, one per application: the last check's
// offer (an install only takes what it offered), whether an install runs, and the write
// end of the hand-over's wait pipe. The Application owns it with the sources it was
// built for.

#include <atomic>
#include <mutex>
#include <optional>

#include "app/update_check.h"
#include "app/update_sources.h"
#include "common/unique_fd.h"

namespace palimar::app {

class UpdateState {
 public:
  UpdateState() = default;
  // The pipe end stays open: the hand-over waits for this process to end, not for this
  // object.
  ~UpdateState() = default;
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  std::optional<UpdateInfo> last_offer() const;
  void record_offer(UpdateInfo offer);

  // False while another install runs, and after one has handed over (the program is
  // about to be replaced).
  bool begin_install();
  void end_install();

  // Holds the write end until the process ends (one held before is closed).
  void hold_handover_pipe(common::UniqueFd write_end);
  // Closes it as our exit would (for a test standing in for the old process).
  void release_handover_pipe();

 private:
  mutable std::mutex mutex_;
  std::optional<UpdateInfo> offer_;
  std::atomic<bool> installing_{false};
  int pipe_write_end_ = -1;
};

struct Updater {
  UpdateSources sources = production_update_sources();
  UpdateState state;
};

}  // namespace palimar::app
