// A clean simulator for every test, and a way to get an open handle on
// one plugged controller through discovery.
#ifndef ZEL_TESTS_DEVACCESS_SIMULATOR_FIXTURE_H
#define ZEL_TESTS_DEVACCESS_SIMULATOR_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "zel.h"
#include "zel_sim.h"

using Bytes = std::vector<unsigned char>;

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { zelsim::Reset(); }

    void TearDown() override
    {
        for (zel_handle *h : handles_)
            zel_close(h);
        // Every test must leave no handle behind.
        EXPECT_EQ(zel_open_handles, nullptr);
        zelsim::Reset();
    }

    // Plugs a controller and opens it through discovery (which reads the info
    // report once); the handle is closed at the end of the test. The
    // transcript starts empty.
    zel_handle *Open(zelsim::DeviceRef &dev, const zelsim::ControllerSpec &spec = {})
    {
        dev = zelsim::PlugController(spec);
        zel_found_device *found = zel_find_devices(spec.deviceId);
        EXPECT_NE(found, nullptr);
        if (!found)
            return nullptr;
        EXPECT_EQ(found->next, nullptr);
        zel_handle *h = found->handle;
        found->handle = nullptr;
        zel_free_found_devices(found);
        EXPECT_NE(h, nullptr);
        handles_.push_back(h);
        zelsim::ClearTranscript(dev);
        return h;
    }

    // Closes a handle that Open returned before the end of the test.
    void CloseEarly(zel_handle *h)
    {
        for (auto it = handles_.begin(); it != handles_.end(); ++it) {
            if (*it == h) {
                handles_.erase(it);
                break;
            }
        }
        zel_close(h);
    }

    static std::vector<zelsim::Transfer> TransfersOf(zelsim::DeviceRef dev, zelsim::Op op,
                                                     int report_id)
    {
        std::vector<zelsim::Transfer> out;
        for (const zelsim::Transfer &t : zelsim::Transcript(dev))
            if (t.op == op && t.reportId == report_id)
                out.push_back(t);
        return out;
    }

    static zelsim::Fault FaultOn(zelsim::Op op, int report_id, zelsim::FaultKind kind,
                                 int count = 0)
    {
        zelsim::Fault f;
        f.op = op;
        f.reportId = report_id;
        f.kind = kind;
        f.count = count;
        return f;
    }

private:
    std::vector<zel_handle *> handles_;
};

#endif
