// Saves a picture of the history window of the demo's boiler controller for
// the README, after the demo has run for a while as the program itself runs
// it (its main frame, its timer, the panel's "History" button):
//     history-screenshot OUTPUT.png SETTINGS-FILE [SECONDS]
// Run it under an X server (scripts/screenshot-history.sh uses Xvfb).
#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "demo_controllers.h"
#include "device_settings.h"
#include "history_window.h"
#include "polling_timer.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "vevezuveru_gui.h"
#include "wx_test_env.h"
#include "zel_devlist.h"

namespace {

constexpr int kBoilerId = 0x1e61;

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png SETTINGS-FILE [SECONDS]\n", argv[0]);
        return 2;
    }
    const char *output = argv[1];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 150;
    settings_load(argv[2]);
    zeldemo::StartDemoControllers();

    ZelDevList *devices = new ZelDevList;
    auto *app = new VevEzuveruGui(devices);
    wxApp::SetInstance(app);
    int toolkitArgc = 1;
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "cannot start wxWidgets (is there a display?)\n");
        return 1;
    }
    wxEventLoop loop;
    wxEventLoopBase::SetActive(&loop);
    wxTheApp->CallOnInit();
    wxInitAllImageHandlers();
    PollingTimer timer(devices, ZEL_POLL_INTERVAL_MS);
    app->SetPollingTimer(&timer);
    timer.Start(ZEL_POLL_INTERVAL_MS, wxTIMER_CONTINUOUS);
    wxtest::Pump(seconds * 1000);

    SingleDevicePanel *panel = nullptr;
    ZelCtrlsetCollection::Cursor cursor = app->GetDeviceListView()->IterateCtrlsets();
    while (ZelCtrlsetInterface *view = cursor.Next())
        if (view->GetId() == kBoilerId)
            panel = dynamic_cast<SingleDevicePanel *>(view);
    wxWindow *button = panel ? panel->FindWindow(ID_HISTORY) : nullptr;
    if (!button) {
        std::fprintf(stderr, "no History button on the boiler's panel\n");
        return 1;
    }
    wxCommandEvent click(wxEVT_BUTTON, ID_HISTORY);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    HistoryWindow *window = HistoryWindow::FindOpen(kBoilerId);
    if (!window) {
        std::fprintf(stderr, "the history window did not open\n");
        return 1;
    }
    window->SetSize(0, 0, 900, 560);
    window->Raise();
    window->ShowLast(seconds + 30);
    wxtest::Pump(1500);

    const wxRect rect = window->GetScreenRect();
    wxBitmap picture(rect.GetSize());
    {
        wxScreenDC screen;
        wxMemoryDC memory(picture);
        memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    }
    const bool saved = picture.ConvertToImage().SaveFile(output, wxBITMAP_TYPE_PNG);
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", output);
        _exit(1);
    }
    std::printf("Saved %s (%d x %d)\n", output, rect.width, rect.height);
    std::fflush(stdout);
    // The demo's thread and the toolkit are left to the end of the process.
    _exit(0);
}
