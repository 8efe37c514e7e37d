// The controllers that could not be opened, as owned records with their text.
#include "unopenable_controllers.h"

#include <stdio.h>

#include <algorithm>

#include "zel.h"
#include "zel_vocabulary.h"

std::string UnopenableController::Hint() const
{
    if (accessDenied)
        return "Give yourself access to the controllers: install the zel-monitor package, or "
               "the udev rule as the README's \"Install\" section shows; then re-plug the "
               "controller or log in again.";
    return "Re-plug the controller; if that does not help, close any other program that "
           "uses it.";
}

std::string UnopenableController::Message(const std::string &hint) const
{
    std::string text = "Controller ";
    if (id != -1)
        text += ZelIdText(static_cast<uint32_t>(id)) + " on ";
    text += path + " cannot be opened: " + reason + ". " + hint;
    return text;
}

UnopenableList TakeUnopenable(zel_unopenable *list)
{
    UnopenableList controllers;
    for (const zel_unopenable *entry = list; entry; entry = entry->next) {
        UnopenableController c;
        c.id = entry->serial_parts[2];
        c.path = entry->path ? entry->path : "";
        c.serial = entry->serial;
        c.reason = entry->reason;
        c.accessDenied = entry->access_denied != 0;
        controllers.push_back(std::move(c));
    }
    zel_free_unopenable(list);
    // Discovery lists the last one found first.
    std::reverse(controllers.begin(), controllers.end());
    return controllers;
}
