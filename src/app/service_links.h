#pragma once
// Connects the subsystems that only know each other through small lookup tables: the
// agent catalogue and profiles for detection, and the names detection discovers for
// the catalogue's display names and the session list. Called once at start-up by the
// program and the test host, before the first command.

namespace palimar::app {

void install_service_links();

}  // namespace palimar::app
