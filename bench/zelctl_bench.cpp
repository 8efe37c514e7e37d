// `zelctl show ID` on one simulated controller at low-speed USB timing: wall
// time and transfers of the whole command (discovery included), beside the
// window's single poll of that controller plus one info read, measured in
// the same run. Prints the median of `runs` (default 20) for each.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "zel.h"
#include "zel_device.h"
#include "zel_sim.h"
#include "zelctl.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens the controller as the window does (outside the measured time).
ZelDevice *OpenDevice(int32_t id)
{
    zel_found_device *found = zel_find_devices(id);
    if (!found || !found->handle) {
        fprintf(stderr, "zelctl_bench: the simulated controller was not found\n");
        exit(1);
    }
    ZelDevice *device = new ZelDevice(id, found->handle);
    found->handle = nullptr;
    zel_free_found_devices(found);
    return device;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x1e61;
    spec.version = 3000000;
    spec.hwConfig = 0x460000F4;
    spec.sensors = {zelsim::MakeSensor({0x28, 1, 2, 3}, 344)};
    const zelsim::DeviceRef dev = zelsim::PlugController(spec);
    zelsim::SetLatency(zelsim::LowSpeedLatency());

    std::vector<double> commandMs, baselineMs;
    size_t commandTransfers = 0, baselineTransfers = 0;
    for (int run = 0; run < runs; ++run) {
        std::ostringstream out, err;
        ZelctlIo io{out, err, nullptr, nullptr, nullptr};
        zelsim::ClearTranscript(dev);
        const Clock::time_point start = Clock::now();
        const int status = RunZelctl({"show", "1e61", "--settings", "/nonexistent/zelctl.rc"}, io);
        commandMs.push_back(Milliseconds(Clock::now() - start));
        commandTransfers = zelsim::Transcript(dev).size();
        if (status != 0) {
            fprintf(stderr, "zelctl_bench: zelctl show failed (%d): %s\n", status,
                    err.str().c_str());
            return 1;
        }

        // The baseline: one poll of an open device (state and extra state)
        // and one info read (ReadConfig), as the window makes them.
        ZelDevice *device = OpenDevice(0x1e61);
        zelsim::ClearTranscript(dev);
        uint32_t hw, user, registers[ZEL_REACTION_REGISTERS];
        const Clock::time_point baseStart = Clock::now();
        device->Poll();
        const bool read = device->ReadConfig(&hw, &user, registers);
        baselineMs.push_back(Milliseconds(Clock::now() - baseStart));
        baselineTransfers = zelsim::Transcript(dev).size();
        delete device;
        if (!read) {
            fprintf(stderr, "zelctl_bench: the baseline's info read failed\n");
            return 1;
        }
    }
    printf("zelctl show ID, one controller, low-speed USB timing, median of %d runs\n", runs);
    printf("zelctl show (whole command):   %6.1f ms  %zu transfers\n", Median(commandMs),
           commandTransfers);
    printf("baseline (poll + info read):   %6.1f ms  %zu transfers\n", Median(baselineMs),
           baselineTransfers);
    return 0;
}
