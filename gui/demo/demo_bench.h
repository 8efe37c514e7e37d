// The demo's bench of simulated controllers, and a background thread that
// makes it look alive: inputs switch now and then, temperatures drift. With
// ZEL_DEMO_FAULTS=1 in the environment the relay board refuses every command
// and the garage controller drops off the bus now and then, to show how
// failures are reported.
#ifndef ZEL_GUI_DEMO_DEMO_BENCH_H
#define ZEL_GUI_DEMO_DEMO_BENCH_H

namespace zeldemo {

// Plugs the demo controllers and starts the thread. The thread is stopped
// again by StopDemoBench or, at the latest, when the process exits.
void StartDemoBench();
void StopDemoBench();

} // namespace zeldemo

#endif
