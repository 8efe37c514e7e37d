// Unopenable controllers in the bridge's log, once per change.
#include "unopenable_log.h"

#include <algorithm>

#include "bridge_log.h"

void UnopenableLog::Tell(const UnopenableList &now)
{
    UnopenableList shown;
    for (const UnopenableController &controller : now) {
        if (controller.id != -1 && skip && skip(controller.id))
            continue;
        if (std::find(logged.begin(), logged.end(), controller) == logged.end())
            LogWarning(controller.Message());
        shown.push_back(controller);
    }
    logged = std::move(shown);
}
