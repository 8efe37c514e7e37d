// The controllers that could not be opened, as owned records with their text.
#include "unopenable_controllers.h"

#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "zel.h"
#include "zel_vocabulary.h"

AccessSituation AccessSituation::Here()
{
    AccessSituation here;
    for (const char *folder : {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                               "/usr/local/lib/udev/rules.d"})
        here.ruleInstalled =
            here.ruleInstalled ||
            access((std::string(folder) + "/70-zel-monitor.rules").c_str(), F_OK) == 0;
    // logind names the seat of a session at a screen; ssh and cron have none.
    const char *seat = getenv("XDG_SEAT");
    here.atSeat = seat && *seat && !getenv("SSH_CONNECTION");
    here.groupExists = getgrnam("zel-mqtt") != nullptr;
    return here;
}

std::string AccessHint(const AccessSituation &situation)
{
    if (!situation.ruleInstalled)
        return "Give yourself access to the controllers: install the zel-monitor package, or "
               "the udev rule as the README's \"Install\" section shows; then re-plug the "
               "controller or log in again.";
    const std::string group =
        situation.groupExists
            ? "add yourself to the group zel-mqtt (sudo adduser $USER zel-mqtt), then log in "
              "again"
            : "give the controllers to a group you are in, as the install guide's \"Access "
              "from ssh, cron or a service\" shows";
    if (!situation.atSeat)
        return "The udev rule is installed, but it gives the controllers only to the user at "
               "this computer's own screen, and this program runs elsewhere (ssh, cron, a "
               "service): " +
               group + ".";
    return "The udev rule is installed, but the controller was not given to you: re-plug it or "
           "log in again; if you are not the user at this computer's screen, " +
           group + ".";
}

std::string UnopenableController::Hint() const
{
    if (accessDenied)
        return AccessHint(AccessSituation::Here());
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
