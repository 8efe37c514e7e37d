// A service's log lines about controllers that were found but could not be
// opened: one warning per controller, repeated only when what is wrong with
// it changes. Keeps the list, for a front-end that shows it.
#ifndef ZEL_HEADLESS_UNOPENABLE_LOG_H
#define ZEL_HEADLESS_UNOPENABLE_LOG_H

#include <functional>

#include "unopenable_controllers.h"

class UnopenableLog {
public:
    // Controllers whose id `skip` names are not mentioned (Show = Ignore).
    explicit UnopenableLog(std::function<bool(int id)> skip) : skip(std::move(skip)) {}

    // `now`: what the latest rescan could not open. True when the list told
    // changed.
    bool Tell(const UnopenableList &now);
    // What the latest rescan could not open, but for the skipped ones.
    const UnopenableList &Current() const { return logged; }
    // A service's own hint for a controller it may not open: it runs under
    // the service account, not as the user at the seat.
    static std::string Hint(const UnopenableController &controller);

private:
    std::function<bool(int id)> skip;
    UnopenableList logged;
};

#endif
