// zel-monitor-demo: the monitor on a bench of simulated controllers.
#include "demo_bench.h"
#include "startup.h"

int main(int argc, char **argv) {
    ZelStartupOptions options;
    options.summary = "ZEL Monitor on three simulated controllers whose inputs switch now and then "
                      "and whose temperatures drift: try the program without hardware.";
    // The controllers are plugged only when the program is really going to run.
    options.beforeToolkit = zeldemo::StartDemoBench;
    int result = RunZelMonitor(argc, argv, options);
    zeldemo::StopDemoBench();
    return result;
}
