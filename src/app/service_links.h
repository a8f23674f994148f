#pragma once
// How the subsystems reach each other. Application links them once when it is built;
// the push mode, which runs instead of the application, links them itself.

#include "app/neighbour_services.h"

namespace palimar::app {

// The functions the snapshot, the jobs, dropped paths and the push mode call of the
// other subsystems, with every subsystem built so far linked in.
NeighbourServices linked_neighbour_services();

}  // namespace palimar::app
