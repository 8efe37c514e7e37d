// Shared helpers for the simulator's tests: a fixture that starts from an empty
// registry and small wrappers around the simulated hidapi calls.
#ifndef ZEL_TESTS_SIM_SIM_TEST_UTIL_H
#define ZEL_TESTS_SIM_SIM_TEST_UTIL_H

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "zel_sim.h"

namespace simtest {

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { zelsim::Reset(); }
    void TearDown() override
    {
        for (hid_device *dev : opened_)
            hid_close(dev);
        zelsim::Reset();
    }

    // Opens the device's current plug; closed by the fixture.
    hid_device *Open(zelsim::DeviceRef ref)
    {
        hid_device *dev = hid_open_path(zelsim::PathOf(ref).c_str());
        if (dev)
            opened_.push_back(dev);
        return dev;
    }

    void Close(hid_device *dev)
    {
        for (auto it = opened_.begin(); it != opened_.end(); ++it)
            if (*it == dev) {
                opened_.erase(it);
                break;
            }
        hid_close(dev);
    }

private:
    std::vector<hid_device *> opened_;
};

struct Reply {
    int result;
    std::vector<unsigned char> bytes; // the whole buffer after the call
};

// Reads feature report `id` into a buffer of `length` bytes.
inline Reply GetReport(hid_device *dev, int id, int length)
{
    Reply reply{0, std::vector<unsigned char>(length, 0xEE)};
    reply.bytes[0] = static_cast<unsigned char>(id);
    reply.result = hid_get_feature_report(dev, reply.bytes.data(), reply.bytes.size());
    return reply;
}

inline int SendCommand(hid_device *dev, int code, int index, uint32_t value)
{
    unsigned char report[8] = {4,
                               static_cast<unsigned char>(code),
                               static_cast<unsigned char>(index),
                               0,
                               static_cast<unsigned char>(value),
                               static_cast<unsigned char>(value >> 8),
                               static_cast<unsigned char>(value >> 16),
                               static_cast<unsigned char>(value >> 24)};
    return hid_send_feature_report(dev, report, sizeof report);
}

inline uint16_t U16(const std::vector<unsigned char> &b, int at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline uint32_t U32(const std::vector<unsigned char> &b, int at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

} // namespace simtest

#endif
