// The USB port read from a hidraw node's sysfs device path, which names one
// of several controllers on one id across replugs.
#include <gtest/gtest.h>

#include "usb_port.h"

TEST(UsbPort, TheInterfaceFolderNamesThePort)
{
    const struct {
        const char *devicePath;
        const char *port;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:16C0:05DF.0001", "1-2"},
        // Behind hubs: the last interface on the path is the controller's own.
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/1-1.4.2/1-1.4.2:1.0/"
         "0003:16C0:05DF.0007",
         "1-1.4.2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/1-1.3/1-1.3:1.0/"
         "0003:16C0:05DF.0002",
         "1-1.3"},
        {"/sys/devices/platform/soc/3f980000.usb/usb1/1-1/1-1.1/1-1.1:1.0/0003:16C0:05DF.0003",
         "1-1.1"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-10/3-10:1.0/0003:16C0:05DF.0004", "3-10"},
        // Not under USB (a virtual or Bluetooth device), or no interface folder.
        {"/sys/devices/virtual/misc/uhid/0003:16C0:05DF.0005", ""},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", ""},
        {"/sys/devices/x/1-:1.0/0003:16C0:05DF.0001", ""},
        {"/sys/devices/x/-1:1.0/0003:16C0:05DF.0001", ""},
        {"/sys/devices/x/1-1..2:1.0/0003:16C0:05DF.0001", ""},
        {"/sys/devices/x/1-1.:1.0/0003:16C0:05DF.0001", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UsbPortInSysfsPath(c.devicePath), c.port) << c.devicePath;
}

TEST(UsbPort, OnlyAHidrawNodeIsLookedUp)
{
    // The simulator's paths and anything that is not a node name keep their path.
    for (const char *path :
         {"sim:1:1", "", "/dev/", "/dev/../etc/passwd", "/dev/hidraw0/x", "hidraw0"}) {
        EXPECT_EQ(UsbPortOf(path), "") << path;
        EXPECT_EQ(PlaceOf(path), path) << path;
    }
}
