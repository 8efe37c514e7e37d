// Tells the user, once each, of controllers that were found but could not be
// opened: in the notice bar above the panels, the status line and the event
// log.
#ifndef ZEL_GUI_UNOPENABLE_NOTICE_H
#define ZEL_GUI_UNOPENABLE_NOTICE_H

#include <wx/string.h>

#include "unopenable_controllers.h"

class UnopenableNotice {
public:
    // `now`: what the latest rescan could not open. A controller already
    // told of is not told again while it stays unopenable for the same
    // reason; one that went away is told again should it come back so.
    // Once none of them is unopenable any more, the notice bar lets go of
    // what it said about them.
    void Tell(const UnopenableList &now);

private:
    UnopenableList told;
    wxString shown; // the last notice shown
};

#endif
