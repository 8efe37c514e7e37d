// zel-monitor-demo: the monitor on simulated controllers.
#include "demo_controllers.h"
#include "startup.h"

int main(int argc, char **argv)
{
    ZelStartupOptions options;
    options.summary = "ZEL Monitor on three simulated controllers whose inputs switch now and then "
                      "and whose temperatures drift: try the program without hardware.";
    // The controllers are plugged only when the program is really going to run.
    options.beforeToolkit = zeldemo::StartDemoControllers;
    int result = RunZelMonitor(argc, argv, options);
    zeldemo::StopDemoControllers();
    return result;
}
