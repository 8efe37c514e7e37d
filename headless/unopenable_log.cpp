// Unopenable controllers in a service's log, once per change.
#include "unopenable_log.h"

#include <algorithm>

#include "service_log.h"

// Tell drops the skipped controllers from the latest list, warns of those not in the list it kept,
// and keeps the result for the next call to compare with; Hint supplies the advice in each
// warning.
std::string UnopenableLog::Hint(const UnopenableController &controller)
{
    if (!controller.accessDenied)
        return controller.Hint();
    return "Give the service access to the controllers: install the zel-monitor package (its "
           "udev rules give the group zel-mqtt, under which zel-mqtt and zel-web run, access as "
           "well), or both udev rules as the README's \"Install\" section shows; then re-plug "
           "the controller.";
}

bool UnopenableLog::Tell(const UnopenableList &now)
{
    UnopenableList shown;
    for (const UnopenableController &controller : now) {
        // An id of -1 is never put to `skip`, so such a controller is always listed.
        if (controller.id != -1 && skip && skip(controller.id))
            continue;
        if (std::find(logged.begin(), logged.end(), controller) == logged.end())
            LogWarning(controller.Message(Hint(controller)));
        shown.push_back(controller);
    }
    const bool changed = shown != logged;
    // A controller that drops out of the list and later returns is warned about again.
    logged = std::move(shown);
    return changed;
}
