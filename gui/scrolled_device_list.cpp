#include "scrolled_device_list.h"

#include <wx/sizer.h>

#include "report_failure.h"
#include "single_device_panel.h"
#include "zel_devlist.h"

ScrolledDeviceList::ScrolledDeviceList(wxWindow *parent, wxWindowID id, ZelDevList *devices)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL),
      ZelCtrlsetCollection(devices), panelSizer(new wxBoxSizer(wxVERTICAL))
{
    SetSizer(panelSizer);
    SetScrollRate(5, 5);
}

// The panels go first, while the collection part still exists: each one
// unregisters itself and unlinks its device as it is destroyed. This also
// covers a panel whose "Hide" is still pending; it has already left the
// collection, so the collection part would not delete it, and it would
// otherwise die with the window part, after the collection it unregisters
// from is gone.
ScrolledDeviceList::~ScrolledDeviceList()
{
    DestroyChildren();
}

ZelCtrlsetInterface *ScrolledDeviceList::GetCtrlset(int deviceId)
{
    Cursor cursor = IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next()) {
        if (view->GetId() == deviceId)
            return view;
    }
    SingleDevicePanel *panel = new SingleDevicePanel(this, deviceId);
    panelSizer->Add(panel, 0, wxEXPAND, 0);
    Relayout();
    return panel;
}

void ScrolledDeviceList::TellBackgroundEvent(const std::string &text)
{
    ReportBackgroundEvent(wxString::FromUTF8(text));
}

// Not frozen: thawing repaints the whole list, which every round of polls
// would pay for.
void ScrolledDeviceList::BeginViewBatch()
{
    ++batchDepth;
}

void ScrolledDeviceList::EndViewBatch()
{
    if (batchDepth == 0 || --batchDepth > 0 || !relayoutHeld)
        return;
    relayoutHeld = false;
    Relayout();
}

// Laying out the list costs time in proportion to its panels; every panel
// asking for it while a rescan attaches 64 of them made that quadratic.
void ScrolledDeviceList::Relayout()
{
    if (batchDepth > 0) {
        relayoutHeld = true;
        return;
    }
    panelSizer->Layout();
    FitInside();
}
