// One discovery turned into owned records, and choosing a controller by path or id.
#include "found_controllers.h"

#include <algorithm>

#include "number_text.h"

std::vector<FoundController> FindControllers(UnopenableList *unopenable)
{
    return FindControllers(std::set<std::string>(), unopenable);
}

std::vector<FoundController> FindControllers(const std::set<std::string> &held,
                                             UnopenableList *unopenable)
{
    std::vector<FoundController> controllers;
    auto skip = [](const char *path, void *context) {
        return static_cast<const std::set<std::string> *>(context)->count(path) ? 1 : 0;
    };
    zel_unopenable *closed = nullptr;
    zel_found_device *list = zel_find_devices_except(
        0, skip, const_cast<std::set<std::string> *>(&held), unopenable ? &closed : nullptr);
    if (unopenable)
        *unopenable = TakeUnopenable(closed);
    for (zel_found_device *entry = list; entry; entry = entry->next) {
        FoundController c;
        c.id = entry->serial_parts[2];
        c.path = entry->path ? entry->path : "";
        c.serial = entry->serial;
        c.manufacturer = entry->manufacturer;
        c.usable = entry->handle != nullptr;
        c.version = entry->version;
        if (c.version != 0) {
            c.hwConfig = zel_get_u32(entry->info + ZEL_INFO_HW_CONFIG);
            c.userConfig = zel_get_u32(entry->info + ZEL_INFO_USER_CONFIG);
            for (int r = 0; r < ZEL_REACTION_REGISTERS; ++r)
                c.registers[r] = zel_get_u32(entry->info + ZEL_INFO_REACTION + 4 * r);
        }
        c.handle.reset(entry->handle);
        entry->handle = nullptr;
        controllers.push_back(std::move(c));
    }
    zel_free_found_devices(list);
    // Discovery lists the last one found first.
    std::reverse(controllers.begin(), controllers.end());
    return controllers;
}

bool ParseDeviceId(const std::string &text, int32_t *id)
{
    uint32_t value;
    if (!ParseWholeUnsigned32(text, 16, &value))
        return false;
    *id = static_cast<int32_t>(value);
    return true;
}

ControllerChoice ChooseController(const std::vector<FoundController> &found,
                                  const std::string &argument)
{
    ControllerChoice choice;
    for (size_t i = 0; i < found.size(); ++i) {
        if (!argument.empty() && found[i].path == argument) {
            choice.outcome = ControllerChoice::ONE;
            choice.index = i;
            choice.id = found[i].id;
            return choice;
        }
    }
    if (!ParseDeviceId(argument, &choice.id)) {
        choice.outcome = argument.find('/') != std::string::npos ? ControllerChoice::NONE
                                                                 : ControllerChoice::NOT_A_DEVICE;
        return choice;
    }
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i].id == choice.id)
            choice.matches.push_back(i);
    if (choice.matches.empty()) {
        choice.outcome = ControllerChoice::NONE;
    } else if (choice.matches.size() == 1) {
        choice.outcome = ControllerChoice::ONE;
        choice.index = choice.matches[0];
    } else {
        choice.outcome = ControllerChoice::SEVERAL;
    }
    return choice;
}
