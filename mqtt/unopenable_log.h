// The bridge's log lines about controllers that were found but could not be
// opened: one warning per controller, repeated only when what is wrong with
// it changes.
#ifndef ZEL_MQTT_UNOPENABLE_LOG_H
#define ZEL_MQTT_UNOPENABLE_LOG_H

#include <functional>

#include "unopenable_controllers.h"

class UnopenableLog {
public:
    // Controllers whose id `skip` names are not mentioned (Show = Ignore).
    explicit UnopenableLog(std::function<bool(int id)> skip) : skip(std::move(skip)) {}

    // `now`: what the latest rescan could not open.
    void Tell(const UnopenableList &now);

private:
    std::function<bool(int id)> skip;
    UnopenableList logged;
};

#endif
