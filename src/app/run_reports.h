#pragma once
// Where a todo run's watchers report, long after the command that started the run.

#include "app/app_handle.h"
#include "work/todo_runs.h"

namespace palimar::app {

// Events and notifications go to `app`, which outlives every run it started.
work::SharedRunReports reports_to(AppHandle& app);

}  // namespace palimar::app
