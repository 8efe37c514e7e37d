// zel-monitor-demo: the monitor on a bench of simulated controllers.
#include "demo_bench.h"
#include "startup.h"

int main(int argc, char **argv) {
    zeldemo::StartDemoBench();
    int result = RunZelMonitor(argc, argv);
    zeldemo::StopDemoBench();
    return result;
}
