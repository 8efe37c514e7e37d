// The scrolling area of the main frame in which the device panels stand one
// below the other. It is also the model's view collection: the device list
// asks it for the panel of a device id, and it makes one when there is none.
#ifndef ZEL_GUI_SCROLLED_DEVICE_LIST_H
#define ZEL_GUI_SCROLLED_DEVICE_LIST_H

#include <wx/scrolwin.h>

#include "zel_interfaces.h"

class ZelDevList;
class wxBoxSizer;

class ScrolledDeviceList : public wxScrolledWindow, public ZelCtrlsetCollection {
public:
    ScrolledDeviceList(wxWindow *parent, wxWindowID id, ZelDevList *devices);
    ~ScrolledDeviceList() override;

    ZelCtrlsetInterface *GetCtrlset(int deviceId) override;
    void TellBackgroundEvent(const std::string &text) override;

    // Lays the panels out again and fits the scrollable area to them.
    void Relayout();

private:
    wxBoxSizer *panelSizer;
};

#endif
