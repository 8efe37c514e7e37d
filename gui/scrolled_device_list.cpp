#include "scrolled_device_list.h"

#include <wx/sizer.h>

#include "single_device_panel.h"
#include "zel_devlist.h"

ScrolledDeviceList::ScrolledDeviceList(wxWindow *parent, wxWindowID id, ZelDevList *devices)
    : wxScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL),
      ZelCtrlsetCollection(devices), panelSizer(new wxBoxSizer(wxVERTICAL)) {
    SetSizer(panelSizer);
    SetScrollRate(5, 5);
}

// The collection base deletes the panels still registered, each of which
// unlinks its device, before the window itself goes.
ScrolledDeviceList::~ScrolledDeviceList() = default;

ZelCtrlsetInterface *ScrolledDeviceList::GetCtrlset(int deviceId) {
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

void ScrolledDeviceList::Relayout() {
    panelSizer->Layout();
    FitInside();
}
