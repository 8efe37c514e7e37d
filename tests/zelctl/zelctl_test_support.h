// Running zelctl in-process on the simulator: one settings file for the whole
// test binary (the settings are loaded once per process), a clean simulator
// per test, and the command's streams and exit status as values.
#ifndef ZEL_TESTS_ZELCTL_TEST_SUPPORT_H
#define ZEL_TESTS_ZELCTL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zel_sim.h"

struct RunResult {
    int status;
    std::string out;
    std::string err;
    nlohmann::json Json() const; // `out` parsed; fails the test when it is not JSON
};

// The settings every test sees: device 1e61 names its lines (two lines share
// the name "fan"), 0abc is always shown but never plugged.
const std::string &ZelctlSettingsPath();

// zelctl with `args` (and --settings); `tick` runs before each watch tick
// and says whether to go on.
RunResult RunZelctlWith(std::vector<std::string> args,
                        const std::function<bool(int tick)> &tick = nullptr);

class ZelctlTest : public ::testing::Test {
protected:
    void SetUp() override { zelsim::Reset(); }
    void TearDown() override { zelsim::Reset(); }

    // Old firmware: lines 4-11 on bits 8-15, one slot each kind.
    static zelsim::ControllerSpec MixedSpec(int32_t id);
    // Command codes the controller took, in order.
    static std::vector<int> CommandCodes(zelsim::DeviceRef dev);
};

#endif
