#include "zelctl_test_support.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "zelctl.h"

nlohmann::json RunResult::Json() const
{
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(out);
    } catch (const nlohmann::json::exception &e) {
        ADD_FAILURE() << "not JSON: " << e.what() << "\n" << out;
    }
    return parsed;
}

const std::string &ZelctlSettingsPath()
{
    static const std::string path = [] {
        std::string file = ::testing::TempDir() + "zelctl_test_" + std::to_string(getpid()) + ".rc";
        std::ofstream(file) << "[Device 1e61]\n"
                               "Name = Boiler room\n"
                               "Line:0 = pump\n"
                               "Line:1 = fan\n"
                               "Line:2 = fan\n"
                               "Line:8 = siren\n"
                               "Line:4 = door\n"
                               "Sensor:aa06050403020128 = Flow\n"
                               "[Device 0abc]\n"
                               "Show = Always\n"
                               "Name = Garage\n";
        return file;
    }();
    return path;
}

RunResult RunZelctlWith(std::vector<std::string> args, const std::function<bool(int)> &tick)
{
    if (!args.empty() && args[0].compare(0, 2, "--") != 0) {
        args.push_back("--settings");
        args.push_back(ZelctlSettingsPath());
    }
    std::ostringstream out, err;
    int ticks = 0;
    ZelctlIo io{out, err, [&] { return tick ? tick(ticks++) : false; }, nullptr,
                [] { return std::string("T"); }};
    const int status = RunZelctl(args, io);
    return RunResult{status, out.str(), err.str()};
}

zelsim::ControllerSpec ZelctlTest::MixedSpec(int32_t id)
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    spec.version = 3000000;
    spec.hwConfig = 0x460000F4; // slot 0 input, slot 1 output
    return spec;
}

std::vector<int> ZelctlTest::CommandCodes(zelsim::DeviceRef dev)
{
    std::vector<int> codes;
    for (const auto &command : zelsim::SentCommands(dev))
        codes.push_back(command[1]);
    return codes;
}
