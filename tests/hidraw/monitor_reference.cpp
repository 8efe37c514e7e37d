// The reference window for the zel-monitor hidraw test: the program's own
// start-up and windows on simulated controllers (hidapi's C API), with the
// same settings file and controllers as the emulated hidraw run. The test
// compares screen pictures of the two, and clicks where this program says
// the controls are.
//
//   hidraw_monitor_reference SETTINGS ID...
// Standard input: "unplug ID", "replug ID", "report". A report (also sent
// once the window is up) is lines of
//   frame X Y W H | quit X Y W H | panel ID X Y W H TITLE | output ID LINE X Y W H
// in screen pixels, ending with "end".
#include <wx/statbox.h>

#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_in_child.h"
#include "scrolled_device_list.h"
#include "vevezuveru_gui.h"
#include "single_device_panel.h"
#include "zel_sim.h"

namespace {

void PrintRect(const std::string &what, const wxRect &r)
{
    printf("%s %d %d %d %d", what.c_str(), r.x, r.y, r.width, r.height);
}

// What the window shows, where: runs on the GUI thread.
void Report(const std::vector<int> &ids)
{
    wxFrame *frame = zelApplication->GetMainFrame();
    PrintRect("frame", frame->GetScreenRect());
    printf("\n");
    if (wxWindow *quit = frame->FindWindow(wxID_EXIT)) {
        PrintRect("quit", quit->GetScreenRect());
        printf("\n");
    }
    for (int id : ids) {
        SingleDevicePanel *panel = childprog::PanelOf(id);
        if (!panel)
            continue;
        wxString title;
        for (wxWindow *child : panel->GetChildren())
            if (auto *box = dynamic_cast<wxStaticBox *>(child))
                title = box->GetLabel();
        char name[32];
        snprintf(name, sizeof name, "panel %04x", id);
        // Only the part inside the device list: the status line below it
        // tells events in each transport's own words.
        wxRect shown = panel->GetScreenRect();
        if (ScrolledDeviceList *list = zelApplication->GetDeviceListView())
            shown.Intersect(list->GetScreenRect());
        PrintRect(name, shown);
        printf(" %s\n", title.utf8_str().data());
        for (int line = 0; line < 12; ++line) {
            if (wxWindow *button = panel->FindWindow(ID_OUTPUT_FIRST + line)) {
                snprintf(name, sizeof name, "output %04x %d", id, line);
                PrintRect(name, button->GetScreenRect());
                printf("\n");
            }
        }
    }
    printf("end\n");
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s SETTINGS ID...\n", argv[0]);
        return 2;
    }
    std::vector<int> ids;
    std::map<int, zelsim::DeviceRef> refs;
    for (int i = 2; i < argc; ++i) {
        zelsim::ControllerSpec spec;
        spec.deviceId = static_cast<int32_t>(strtoul(argv[i], nullptr, 16));
        ids.push_back(spec.deviceId);
        refs[spec.deviceId] = zelsim::PlugController(spec);
    }

    childprog::ScriptWhenUp whenUp([ids] { Report(ids); });
    std::thread commands([ids, refs] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::stringstream in(line);
            std::string word, id;
            in >> word >> id;
            auto it = refs.find(static_cast<int>(strtoul(id.c_str(), nullptr, 16)));
            if (word == "unplug" && it != refs.end())
                zelsim::Unplug(it->second);
            else if (word == "replug" && it != refs.end())
                zelsim::Replug(it->second);
            else if (word == "report" && zelApplication)
                zelApplication->CallAfter([ids] { Report(ids); });
        }
    });
    commands.detach();

    char *programArgs[] = {argv[0], argv[1], nullptr};
    return RunZelMonitor(2, programArgs);
}
