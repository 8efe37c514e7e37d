// zel-monitor: the monitor on the controllers attached to this computer.
#include "startup.h"

int main(int argc, char **argv)
{
    return RunZelMonitor(argc, argv);
}
