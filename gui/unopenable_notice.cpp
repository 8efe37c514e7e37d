// Controllers that could not be opened, told once each.
#include "unopenable_notice.h"

#include <algorithm>

#include <wx/string.h>

#include "report_failure.h"

void UnopenableNotice::Tell(const UnopenableList &now)
{
    wxString text;
    for (const UnopenableController &controller : now) {
        if (std::find(told.begin(), told.end(), controller) != told.end())
            continue;
        if (!text.empty())
            text += "\n";
        text += wxString::FromUTF8(controller.Message());
    }
    // Replaced, not merged: a controller missing from this rescan is forgotten here, so its return
    // counts as new.
    told = now;
    // After A was told, a rescan with A and B reports B alone; if B then goes, A remains, so
    // nothing is reported or withdrawn.
    if (!text.empty()) {
        ReportBackgroundNotice(text);
        shown = text;
    } else if (now.empty() && !shown.empty()) {
        WithdrawBackgroundNotice(shown);
        shown.clear();
    }
}
