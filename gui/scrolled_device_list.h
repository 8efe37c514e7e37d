// The scrolling area of the main frame in which the device panels stand one
// below the other. It is also the model's view collection: the device list
// asks it for the panel of a device id, and it makes one when there is none.
#ifndef ZEL_GUI_SCROLLED_DEVICE_LIST_H
#define ZEL_GUI_SCROLLED_DEVICE_LIST_H

#include <wx/scrolwin.h>

#include "unopenable_notice.h"
#include "zel_interfaces.h"

class ZelDevList;
class wxBoxSizer;

class ScrolledDeviceList : public wxScrolledWindow, public ZelCtrlsetCollection {
public:
    ScrolledDeviceList(wxWindow *parent, wxWindowID id, ZelDevList *devices);
    ~ScrolledDeviceList() override;

    ZelCtrlsetInterface *GetCtrlset(int deviceId) override;
    void TellBackgroundEvent(const std::string &text) override;
    void TellUnopenable(const UnopenableList &controllers) override
    {
        unopenable.Tell(controllers);
    }
    // Within a batch the list is laid out once, at its end.
    void BeginViewBatch() override;
    void EndViewBatch() override;

    // Lays the panels out again and fits the scrollable area to them (at
    // the end of the batch, when one is open).
    void Relayout();

private:
    wxBoxSizer *panelSizer;
    int batchDepth = 0;
    bool relayoutHeld = false;
    UnopenableNotice unopenable;
};

#endif
