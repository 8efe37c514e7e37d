// The demo's simulated controllers, and a background thread that
// makes it look alive: inputs switch now and then, temperatures drift. With
// ZEL_DEMO_FAULTS=1 in the environment the relay board refuses every command
// and the garage controller drops off the bus now and then, to show how
// failures are reported.
#ifndef ZEL_SIM_DEMO_CONTROLLERS_H
#define ZEL_SIM_DEMO_CONTROLLERS_H

namespace zeldemo {

// Plugs the demo controllers and starts the thread. The thread is stopped
// again by StopDemoControllers or, at the latest, when the process exits.
void StartDemoControllers();
void StopDemoControllers();

// The demo's controllers for as long as it lives (a demo program's main).
class DemoControllersRunning {
public:
    DemoControllersRunning() { StartDemoControllers(); }
    ~DemoControllersRunning() { StopDemoControllers(); }
    DemoControllersRunning(const DemoControllersRunning &) = delete;
    DemoControllersRunning &operator=(const DemoControllersRunning &) = delete;
};

} // namespace zeldemo

#endif
