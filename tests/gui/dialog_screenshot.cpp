// Saves a picture of the hardware configuration dialog, open on a simulated
// controller, for the README:  dialog-screenshot OUTPUT.png
// Run it under an X server (scripts/screenshot-dialogs.sh uses Xvfb).
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/toplevel.h>

#include <cstdio>

#include "device_dialogs.h"
#include "hw_conf_dialog.h"
#include "wx_test_env.h"
#include "zel_devlist.h"
#include "zel_sim.h"

namespace {

// A controller with a little of everything to show.
zelsim::ControllerSpec Showcase()
{
    zelsim::ControllerSpec spec;
    spec.deviceId = 0x1e61;
    spec.userConfig = 0x00900105; // scan bus, temperature gauges, USB stream, delay 5
    spec.hwConfig = 17920u << 16 | 0xF4;
    const uint32_t registers[8] = {0x40AB12CD, 0x44000102, 0, 0, 0x08010203, 0, 0, 0x10FF00FF};
    for (int i = 0; i < 8; ++i)
        spec.reaction[i] = registers[i];
    return spec;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const char *output = argv[1];
    wxApp::SetInstance(new wxApp);
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "cannot start wxWidgets (is there a display?)\n");
        return 1;
    }
    wxTheApp->CallOnInit();
    wxEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    wxInitAllImageHandlers();

    zelsim::PlugController(Showcase());
    ZelDevList devices;
    devices.Rescan(false);
    OpenHwConfDialog(0x1e61, &devices);
    HwConfDialog *dialog = nullptr;
    for (wxWindow *window : wxTopLevelWindows)
        if (auto *found = dynamic_cast<HwConfDialog *>(window))
            dialog = found;
    if (!dialog) {
        std::fprintf(stderr, "the dialog did not open\n");
        return 1;
    }
    dialog->Move(0, 0);
    wxtest::Pump(800);

    // Copy the dialog's part of the screen.
    const wxRect rect = dialog->GetScreenRect();
    wxBitmap picture(rect.GetSize());
    {
        wxScreenDC screen;
        wxMemoryDC memory(picture);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    const bool saved = picture.ConvertToImage().SaveFile(output, wxBITMAP_TYPE_PNG);

    dialog->Destroy();
    wxtest::Pump(50);
    devices.DeleteAllDevices();
    wxEventLoopBase::SetActive(nullptr);
    wxEntryCleanup();
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", output);
        return 1;
    }
    std::printf("Saved %s (%d x %d)\n", output, rect.width, rect.height);
    return 0;
}
