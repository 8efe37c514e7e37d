// `zelctl list`: every controller found, those that could not be opened (with
// the reason on stderr), and the always-shown ids that are absent.
#include <algorithm>
#include <map>
#include <ostream>

#include "commands.h"
#include "config_words.h"
#include "device_settings.h"
#include "found_controllers.h"
#include "interruption.h"
#include "output_format.h"

namespace {

const char *StateOf(const FoundController &c)
{
    if (!c.usable)
        return "passive";
    return c.Ready() ? "connected" : "unreadable";
}

} // namespace

int ListCommand(bool json, ZelctlIo &io)
{
    StopIfInterrupted("looking for controllers");
    UnopenableList unopenable;
    const std::vector<FoundController> found = FindControllers(&unopenable);
    for (const UnopenableController &c : unopenable)
        io.err << "zelctl: " << Printable(c.Message()) << '\n';
    // Found, but nothing could be opened: not a success.
    const int status = found.empty() && !unopenable.empty() ? ZELCTL_DEVICE_FAILED : ZELCTL_OK;

    std::map<int32_t, std::vector<const FoundController *>> byId;
    for (const FoundController &c : found)
        if (c.id != -1)
            byId[c.id].push_back(&c);
    for (const auto &entry : byId) {
        if (entry.second.size() < 2)
            continue;
        std::string paths;
        for (const FoundController *c : entry.second)
            paths += (paths.empty() ? "" : ", ") + c->path;
        io.err << "zelctl: warning: " << entry.second.size() << " controllers report id "
               << HexId(entry.first) << " (" << paths << "); name each by its connection path\n";
    }

    std::vector<int32_t> absent;
    device_id_list always = {0, nullptr};
    settings_always_shown_ids(&always);
    for (int i = 0; i < always.count; ++i) {
        const int32_t id = always.ids[i];
        const bool closed = std::any_of(unopenable.begin(), unopenable.end(),
                                        [id](const UnopenableController &c) { return c.id == id; });
        if (!byId.count(id) && !closed)
            absent.push_back(id);
    }
    device_id_list_free(&always);

    if (json) {
        Json list = Json::array();
        for (const FoundController &c : found) {
            const bool info = c.version != 0;
            const HardwareConfigFields hw = SplitHardwareConfig(c.hwConfig);
            Json entry;
            entry["id"] = IdJson(c.id);
            entry["name"] = c.id == -1 ? Json(nullptr) : Json(DeviceName(c.id));
            entry["state"] = StateOf(c);
            entry["version"] = info ? Json(c.version) : Json(nullptr);
            entry["slots"] =
                info ? Json::array({ModuleName(hw.slotKinds[0]), ModuleName(hw.slotKinds[1])})
                     : Json(nullptr);
            entry["serial"] = c.serial;
            entry["path"] = c.path;
            entry["duplicate"] = c.id != -1 && byId[c.id].size() > 1;
            list.push_back(entry);
        }
        for (const UnopenableController &c : unopenable) {
            Json entry;
            entry["id"] = IdJson(c.id);
            entry["name"] = c.id == -1 ? Json(nullptr) : Json(DeviceName(c.id));
            entry["state"] = "unopenable";
            entry["version"] = nullptr;
            entry["slots"] = nullptr;
            entry["serial"] = c.serial;
            entry["path"] = c.path;
            entry["duplicate"] = false;
            entry["reason"] = c.reason;
            entry["hint"] = c.Hint();
            list.push_back(entry);
        }
        for (int32_t id : absent) {
            Json entry;
            entry["id"] = IdJson(id);
            entry["name"] = DeviceName(id);
            entry["state"] = "absent";
            entry["version"] = nullptr;
            entry["slots"] = nullptr;
            entry["serial"] = nullptr;
            entry["path"] = nullptr;
            entry["duplicate"] = false;
            list.push_back(entry);
        }
        io.out << JsonText(list, true) << '\n';
        return status;
    }

    std::vector<std::vector<std::string>> rows = {
        {"ID", "NAME", "STATE", "VERSION", "SLOT 0", "SLOT 1", "SERIAL", "PATH"}};
    for (const FoundController &c : found) {
        const bool info = c.version != 0;
        const HardwareConfigFields hw = SplitHardwareConfig(c.hwConfig);
        std::string state = StateOf(c);
        if (c.id != -1 && byId[c.id].size() > 1)
            state += " (same id)";
        rows.push_back(
            {c.id == -1 ? "-" : HexId(c.id), c.id == -1 ? "-" : Printable(DeviceName(c.id)), state,
             info ? std::to_string(c.version) : "-", info ? ModuleName(hw.slotKinds[0]) : "-",
             info ? ModuleName(hw.slotKinds[1]) : "-", Printable(c.serial), Printable(c.path)});
    }
    for (const UnopenableController &c : unopenable)
        rows.push_back({c.id == -1 ? "-" : HexId(c.id),
                        c.id == -1 ? "-" : Printable(DeviceName(c.id)), "unopenable", "-", "-", "-",
                        Printable(c.serial), Printable(c.path)});
    for (int32_t id : absent)
        rows.push_back({HexId(id), Printable(DeviceName(id)), "absent", "-", "-", "-", "-", "-"});
    if (rows.size() == 1) {
        io.out << "No controllers found.\n";
        return ZELCTL_OK;
    }
    PrintTable(io.out, rows);
    return status;
}
