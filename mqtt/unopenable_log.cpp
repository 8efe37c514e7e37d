// Unopenable controllers in the bridge's log, once per change.
#include "unopenable_log.h"

#include <algorithm>

#include "service_log.h"

namespace {

// The bridge usually runs as the service account, not as the user at the seat.
const char kAccessHint[] =
    "Give zel-mqtt access to the controllers: install the zel-monitor package (its udev rules "
    "give the group of the zel-mqtt service access as well), or both udev rules as the "
    "README's \"Install\" section shows; then re-plug the controller.";

} // namespace

void UnopenableLog::Tell(const UnopenableList &now)
{
    UnopenableList shown;
    for (const UnopenableController &controller : now) {
        if (controller.id != -1 && skip && skip(controller.id))
            continue;
        if (std::find(logged.begin(), logged.end(), controller) == logged.end())
            LogWarning(controller.accessDenied ? controller.Message(kAccessHint)
                                               : controller.Message());
        shown.push_back(controller);
    }
    logged = std::move(shown);
}
