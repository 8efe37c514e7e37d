// zel-hidraw-emulator: emulated hidraw controllers for trying the shipped
// programs by hand. It builds the testbed, optionally starts a program on it
// under umockdev's preload, and takes commands on standard input (plug,
// unplug, faults, inputs, what a controller received) while it runs.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cmath>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hidraw_emulation.h"

namespace {

using zelhidraw::DeviceRef;
using zelhidraw::EmulatedHidraw;

const char kHelp[] =
    "Commands (N is a device number from `list`):\n"
    "  list                         devices, nodes, serial numbers\n"
    "  plug ID                      a new controller with device id ID (hex)\n"
    "  unplug N | replug N\n"
    "  mode N OCTAL                 permission bits of the node (000: unreadable)\n"
    "  fail N OP ERRNO [REPORT] [TIMES]   OP: size, desc, get, set; TIMES -1 = for ever\n"
    "  short N OP COUNT [REPORT] [TIMES]  the ioctl works but returns COUNT\n"
    "  clear N                      remove the faults\n"
    "  input N K 0|1                module input line K (0-7)\n"
    "  show N                       line word, relays, configuration, id\n"
    "  log N                        ioctls since the last `log N`\n"
    "  help | quit\n";

std::wstring Wide(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

// "KEY=VALUE,KEY=VALUE" after an optional first plain field.
std::map<std::string, std::string> Fields(const std::string &text, std::string *first)
{
    std::map<std::string, std::string> fields;
    std::stringstream in(text);
    std::string item;
    bool start = true;
    while (std::getline(in, item, ',')) {
        size_t eq = item.find('=');
        if (eq == std::string::npos && start && first)
            *first = item;
        else if (eq != std::string::npos)
            fields[item.substr(0, eq)] = item.substr(eq + 1);
        else
            throw std::runtime_error("expected KEY=VALUE: " + item);
        start = false;
    }
    return fields;
}

// "ROM:CELSIUS": the ROM code as the programs show it (16 hex digits, byte
// 7 first) and its temperature.
zelsim::Sensor SensorFrom(const std::string &text)
{
    const size_t colon = text.find(':');
    const std::string rom = text.substr(0, colon);
    if (colon == std::string::npos || rom.size() != 16 ||
        rom.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::runtime_error("a sensor is ROM:CELSIUS, the ROM code in 16 hex digits: " + text);
    zelsim::Sensor sensor;
    for (int i = 0; i < 8; ++i)
        sensor.rom[7 - i] =
            static_cast<unsigned char>(std::stoul(rom.substr(2 * i, 2), nullptr, 16));
    sensor.raw = static_cast<int16_t>(std::lround(std::stod(text.substr(colon + 1)) * 16));
    return sensor;
}

zelsim::ControllerSpec ControllerFrom(const std::string &text)
{
    zelsim::ControllerSpec spec;
    std::string id;
    for (auto &[key, value] : Fields(text, &id)) {
        if (key == "hw")
            spec.hwConfig = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        else if (key == "version")
            spec.version = std::stoi(value);
        else if (key == "serial")
            spec.serial = Wide(value);
        else if (key == "manufacturer")
            spec.manufacturer = Wide(value);
        else if (key == "product")
            spec.product = Wide(value);
        else if (key == "sensor")
            spec.sensors.push_back(SensorFrom(value));
        else
            throw std::runtime_error("unknown controller field: " + key);
    }
    if (!id.empty())
        spec.deviceId = static_cast<int32_t>(std::stoul(id, nullptr, 16));
    return spec;
}

zelhidraw::OtherDevice OtherFrom(const std::string &text)
{
    zelhidraw::OtherDevice other;
    for (auto &[key, value] : Fields(text, nullptr)) {
        if (key == "vid")
            other.vendorId = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
        else if (key == "pid")
            other.productId = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
        else if (key == "manufacturer")
            other.manufacturer = Wide(value);
        else if (key == "product")
            other.product = Wide(value);
        else if (key == "serial")
            other.serial = Wide(value);
        else
            throw std::runtime_error("unknown device field: " + key);
    }
    return other;
}

zelhidraw::Ioctl OpFrom(const std::string &name)
{
    static const std::map<std::string, zelhidraw::Ioctl> ops = {
        {"size", zelhidraw::Ioctl::DescriptorSize},
        {"desc", zelhidraw::Ioctl::Descriptor},
        {"get", zelhidraw::Ioctl::GetFeature},
        {"set", zelhidraw::Ioctl::SetFeature}};
    auto it = ops.find(name);
    if (it == ops.end())
        throw std::runtime_error("OP is one of size, desc, get, set");
    return it->second;
}

std::string Bytes(const std::vector<uint8_t> &data)
{
    std::string out;
    char hex[4];
    for (uint8_t b : data) {
        snprintf(hex, sizeof hex, "%02x ", b);
        out += hex;
    }
    return out;
}

void Show(EmulatedHidraw &hidraw, DeviceRef dev)
{
    bool controller = hidraw.WithController(dev, [](zelsim::Controller &c) {
        printf("id %04x  firmware %d  line word %04x  hw %08x  user %08x\nrelays on:", c.DeviceId(),
               c.Version(), c.LineWord(), c.HwConfig(), c.UserConfig());
        for (int line = 0; line < 12; ++line)
            if (c.OutputOn(line))
                printf(" %d", line);
        printf("\n");
    });
    if (!controller)
        printf("not a controller\n");
}

void Log(EmulatedHidraw &hidraw, DeviceRef dev)
{
    for (const auto &t : hidraw.Transcript(dev)) {
        printf("%-16s len %4d -> %d", zelhidraw::IoctlName(t.op), t.length, t.result);
        if (t.error)
            printf(" (%s)", strerror(t.error));
        printf("  %s\n", Bytes(t.data).c_str());
    }
    hidraw.ClearTranscript(dev);
}

// One command line; false for quit.
bool Run(EmulatedHidraw &hidraw, const std::string &line)
{
    std::stringstream in(line);
    std::string word;
    if (!(in >> word))
        return true;
    if (word == "quit" || word == "exit")
        return false;
    if (word == "help") {
        fputs(kHelp, stdout);
        return true;
    }
    if (word == "list") {
        for (DeviceRef dev : hidraw.Devices()) {
            std::string node = hidraw.NodePath(dev);
            printf("%d  %-14s serial \"%s\"\n", dev, node.empty() ? "(unplugged)" : node.c_str(),
                   hidraw.SerialOf(dev).c_str());
        }
        return true;
    }
    if (word == "plug") {
        std::string id;
        in >> id;
        DeviceRef dev = hidraw.PlugController(ControllerFrom(id));
        printf("%d  %s\n", dev, hidraw.NodePath(dev).c_str());
        return true;
    }
    DeviceRef dev = 0;
    if (!(in >> dev))
        throw std::runtime_error("which device? (try help)");
    if (word == "unplug") {
        hidraw.Unplug(dev);
    } else if (word == "replug") {
        hidraw.Replug(dev);
        printf("%d  %s\n", dev, hidraw.NodePath(dev).c_str());
    } else if (word == "mode") {
        std::string mode;
        in >> mode;
        hidraw.SetNodeMode(dev, static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
    } else if (word == "fail" || word == "short") {
        std::string op;
        int value = 0;
        zelhidraw::Fault fault;
        in >> op >> value;
        fault.op = OpFrom(op);
        (word == "fail" ? fault.error : fault.count) = value;
        if (!(in >> fault.reportId))
            fault.reportId = -1;
        if (!(in >> fault.times))
            fault.times = 1;
        hidraw.InjectFault(dev, fault);
    } else if (word == "clear") {
        hidraw.ClearFaults(dev);
    } else if (word == "input") {
        int k = 0, on = 0;
        in >> k >> on;
        hidraw.WithController(dev, [&](zelsim::Controller &c) { c.SetInput(k, on != 0); });
    } else if (word == "show") {
        Show(hidraw, dev);
    } else if (word == "log") {
        Log(hidraw, dev);
    } else {
        throw std::runtime_error("unknown command (try help)");
    }
    return true;
}

pid_t Start(const EmulatedHidraw &hidraw, const std::vector<std::string> &command)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const std::string &setting : hidraw.PreloadEnvironment())
        putenv(strdup(setting.c_str()));
    std::vector<char *> argv;
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    fprintf(stderr, "zel-hidraw-emulator: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

int Run(int argc, char **argv)
{
    CLI::App app(
        "Emulated hidraw ZEL0xx controllers for the real hidapi (umockdev)."
        "\nWith a program after --, runs it on the controllers; otherwise prints the"
        "\nenvironment to run programs with. Commands on standard input; `help` lists them.");
    std::vector<std::string> controllers, others, command;
    app.add_option(
           "-c,--controller", controllers,
           "a controller: ID[,hw=HEX][,version=N][,serial=TEXT][,manufacturer=TEXT][,product=TEXT]"
           "[,sensor=ROM:CELSIUS]")
        ->allow_extra_args(false);
    app.add_option(
           "-o,--other", others,
           "another HID device: manufacturer=TEXT,product=TEXT[,serial=TEXT][,vid=HEX][,pid=HEX]")
        ->allow_extra_args(false);
    app.add_option("command", command, "program and its arguments (after --)");
    CLI11_PARSE(app, argc, argv);

    try {
        EmulatedHidraw hidraw;
        for (const std::string &text : controllers)
            hidraw.PlugController(ControllerFrom(text));
        for (const std::string &text : others)
            hidraw.PlugOther(OtherFrom(text));
        Run(hidraw, "list");

        pid_t child = -1;
        if (command.empty()) {
            printf("Run programs on these devices with:\n  env");
            for (const std::string &setting : hidraw.PreloadEnvironment())
                printf(" %s", setting.c_str());
            printf(" PROGRAM\n");
        } else {
            child = Start(hidraw, command);
        }
        fflush(stdout);

        // Commands come from a thread, so that the program's end ends the hidraw.
        // The end of the input only ends the commands; `quit` ends the program too.
        std::thread commands([&hidraw, child] {
            std::string line;
            bool quit = false;
            while (!quit && std::getline(std::cin, line)) {
                try {
                    quit = !Run(hidraw, line);
                } catch (const std::exception &e) {
                    printf("error: %s\n", e.what());
                }
                fflush(stdout);
            }
            if (!quit)
                return;
            if (child > 0) {
                kill(child, SIGTERM);
            } else {
                // exit() skips the testbed's destructor, which would remove its folder.
                std::filesystem::remove_all(hidraw.RootDir());
                exit(0);
            }
        });
        commands.detach();
        if (child < 0) {
            pause();
            return 0;
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } catch (const std::exception &e) {
        fprintf(stderr, "zel-hidraw-emulator: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "zel-hidraw-emulator: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "zel-hidraw-emulator: unknown error\n");
    }
    return 1;
}
