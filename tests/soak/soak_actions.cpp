// The soak's random actions: what happens to the controllers on the bus and
// what a user does in the windows, each picked by weight.
#include <stdio.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/tglbtn.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <functional>

#include "dev_options_dialog.h"
#include "dialog_test_support.h"
#include "device_settings.h"
#include "history_window.h"
#include "hw_conf_dialog.h"
#include "main_window_support.h"
#include "rreg_dialog.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "soak.h"
#include "vevezuveru_gui.h"
#include "zel.h"
#include "zel_devlist.h"

namespace soak {

namespace {

// Ids the controllers are given: a few, so that ids meet again.
const int kIds[] = {0x1e61, 0x0a2f, 0x2b07, 0x7775, 0x0001};
// At this many plugged controllers PlugNew and ReplugOne do nothing. Unplugged ones stay in
// World::controllers and do not count.
const int kMaxPlugged = 6;

// At least four digits and at most eight: 1 gives "0001", and the mask keeps a negative value to
// 32 bits, so -1 gives "ffffffff". The text also serves as input for the id fields, so its form
// matters beyond the journal.
std::string Hex(long long value)
{
    char text[24];
    snprintf(text, sizeof text, "%04llx", static_cast<unsigned long long>(value) & 0xffffffffULL);
    return text;
}

// Gives the ref as well as the id, because several controllers may carry the same id.
std::string Ref(zelsim::DeviceRef ref)
{
    return "controller #" + std::to_string(ref) + " (id " + Hex(zelsim::DeviceId(ref)) + ")";
}

// Asks the simulator each time instead of keeping a list, since a vanish fault unplugs a
// controller without any action here taking part.
std::vector<zelsim::DeviceRef> Plugged(World &world, bool plugged)
{
    std::vector<zelsim::DeviceRef> found;
    for (zelsim::DeviceRef ref : world.controllers)
        if (zelsim::IsPlugged(ref) == plugged)
            found.push_back(ref);
    return found;
}

ScrolledDeviceList *List(World &world)
{
    return world.app->GetDeviceListView();
}

// Collected anew for each action, and the callers drop the pointers when the action ends, because
// panels come and go between actions. An id that no longer has a panel is left out.
std::vector<SingleDevicePanel *> Panels(World &world)
{
    std::vector<SingleDevicePanel *> panels;
    if (!List(world))
        return panels;
    for (int id : guitest::PanelIds(List(world)))
        if (SingleDevicePanel *panel = guitest::PanelOf(List(world), id))
            panels.push_back(panel);
    return panels;
}

template <class T> std::vector<T *> OpenDialogsOf()
{
    std::vector<T *> found;
    for (wxWindow *window : wxTopLevelWindows) {
        T *dialog = dynamic_cast<T *>(window);
        // wxWidgets destroys top-level windows later, when idle, so a closed dialog can still be
        // in the list; without this test an action could work on one that is already on its way
        // out.
        if (dialog && !dialog->IsBeingDeleted() && !wxPendingDelete.Member(dialog))
            found.push_back(dialog);
    }
    return found;
}

wxButton *ButtonOf(wxWindow *root, int id)
{
    for (wxButton *button : dlgtest::Controls<wxButton>(root))
        if (button->GetId() == id)
            return button;
    // Fail does not return, so callers can use the result without a null check.
    Fail("no button " + std::to_string(id) + " in \"" + root->GetLabel().utf8_string() + "\"");
}

// The handler runs inside this call, including any modal prompt it opens, so a prompt's answer has
// to be prepared before the click.
void Click(wxWindow *button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// Clicks the dialog's button `id`, noted as "<which>: <label>".
void Press(const std::string &which, wxWindow *dialog, int id, const std::string &label)
{
    // Noted before the click, so that if a check fails inside the handler the journal already ends
    // with this action.
    Note(which + ": " + label);
    Click(ButtonOf(dialog, id));
}

void Choose(wxChoice *choice, int index)
{
    choice->SetSelection(index);
    // SetSelection sends no event by itself, so the handler would not notice the choice without
    // this one.
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->GetEventHandler()->ProcessEvent(event);
}

// Types into a text field as the user does: the field's text events run.
void Type(wxTextCtrl *field, const std::string &text)
{
    field->SetValue(wxString::FromUTF8(text));
    // SetValue marks the field as unmodified, whereas typing leaves it modified, so the flag is
    // set again.
    field->MarkDirty();
}

std::string PanelName(SingleDevicePanel *panel)
{
    // The qualified call picks the controller's id; a window has a GetId of its own.
    return "panel " + Hex(panel->ZelCtrlsetInterface::GetId());
}

// ---- the bus ----

zelsim::Sensor RandomSensor(World &world)
{
    // Readings above and below zero, zero itself and the simulator's two markers for a failed and
    // a missing reading.
    const int raws[] = {0x0191, 0xFF5E, 0, 0x07D0, zelsim::kCrcError, zelsim::kNoTemperature, -880};
    return zelsim::MakeSensor({0x28, static_cast<unsigned char>(world.Below(256)), 0x4a, 0x1b, 0x63,
                               0x16, static_cast<unsigned char>(world.Below(256)), 0x9e},
                              raws[world.Below(7)]);
}

// One nibble per slot, the first slot in the low one: 4 for the first and 15 for the second give
// 0xF4.
uint32_t RandomSlots(World &world)
{
    const uint32_t kinds[] = {0, 4, 15};
    return kinds[world.Below(3)] | (kinds[world.Below(3)] << 4);
}

void PlugNew(World &world)
{
    if (Plugged(world, true).size() >= kMaxPlugged)
        return;
    zelsim::ControllerSpec spec;
    std::vector<zelsim::DeviceRef> plugged = Plugged(world, true);
    // Pick needs a list that is not empty, hence the order of the test. With something plugged,
    // 20% reuse an id in use, 64% take one from kIds and 16% any 16-bit id; otherwise it is 80%
    // and 20%.
    if (!plugged.empty() && world.Chance(20))
        spec.deviceId = zelsim::DeviceId(world.Pick(plugged)); // an id already in use
    else if (world.Chance(80))
        spec.deviceId = kIds[world.Below(5)];
    else
        spec.deviceId = world.Below(0x10000);
    // One on each side of the firmware version at which the bulk report shrinks from 128 to 64
    // bytes.
    spec.version = world.Chance(50) ? 3100000 : 4000001;
    spec.hwConfig = 0x46000000 | RandomSlots(world);
    // Works out as 80% layout 1, 10% layout 0, 7% layout 2 and 3% layout 5.
    spec.extraLayout = world.Chance(80) ? 1 : world.Chance(50) ? 0 : world.Chance(70) ? 2 : 5;
    for (int i = world.Below(4); i > 0; --i)
        spec.sensors.push_back(RandomSensor(world));
    zelsim::DeviceRef ref = zelsim::PlugController(spec);
    world.controllers.push_back(ref);
    // Noted after the plugging, because the text needs the new ref.
    Note("plug " + Ref(ref) + " firmware " + std::to_string(spec.version) + " hw " +
         Hex(spec.hwConfig) + " layout " + std::to_string(spec.extraLayout) + " sensors " +
         std::to_string(spec.sensors.size()));
}

void UnplugOne(World &world)
{
    std::vector<zelsim::DeviceRef> plugged = Plugged(world, true);
    if (plugged.empty())
        return;
    // The controller stays in World::controllers, which is how ReplugOne can bring it back later.
    zelsim::DeviceRef ref = world.Pick(plugged);
    zelsim::Unplug(ref);
    Note("unplug " + Ref(ref));
}

void ReplugOne(World &world)
{
    // Includes controllers that a vanish fault took away, not just those that UnplugOne removed.
    std::vector<zelsim::DeviceRef> unplugged = Plugged(world, false);
    if (unplugged.empty() || Plugged(world, true).size() >= kMaxPlugged)
        return;
    zelsim::DeviceRef ref = world.Pick(unplugged);
    zelsim::Replug(ref);
    Note("replug " + Ref(ref));
}

void InjectFault(World &world)
{
    std::vector<zelsim::DeviceRef> plugged = Plugged(world, true);
    if (plugged.empty())
        return;
    zelsim::DeviceRef ref = world.Pick(plugged);
    // One in five makes opening fail, one in five makes the device vanish at its next open, and
    // the other three arm a transfer fault below.
    switch (world.Below(5)) {
    case 0:
        // Stays on until it is switched off, and no action here does that; it ends when
        // CheckSettled ends every fault.
        zelsim::FailOpen(ref, true);
        Note("fault: " + Ref(ref) + " cannot be opened");
        return;
    case 1:
        zelsim::VanishOnOpen(ref);
        Note("fault: " + Ref(ref) + " vanishes at its next open");
        return;
    default:
        break;
    }
    const int reports[] = {-1,
                           ZEL_REPORT_INFO,
                           ZEL_REPORT_STATE,
                           ZEL_REPORT_COMMAND,
                           ZEL_REPORT_VALUES,
                           ZEL_REPORT_EXTRA};
    zelsim::Fault fault;
    fault.reportId = reports[world.Below(6)];
    // The command report is sent and the others are read, so the operation follows from the
    // report. For -1, which matches any report, either is drawn with equal chance.
    fault.op = fault.reportId == ZEL_REPORT_COMMAND       ? zelsim::Op::SendFeature
               : fault.reportId == -1 && world.Chance(50) ? zelsim::Op::SendFeature
                                                          : zelsim::Op::GetFeature;
    const zelsim::FaultKind kinds[] = {zelsim::FaultKind::Fail, zelsim::FaultKind::WrongCount,
                                       zelsim::FaultKind::Vanish};
    const char *names[] = {"failed transfer", "wrong count", "vanish"};
    // 20% vanish; the rest is split evenly between failed transfers and wrong counts, 40% each.
    const int kind = world.Below(10) < 2 ? 2 : world.Below(2);
    fault.kind = kinds[kind];
    // Used for wrong counts only. 63 and 65 are one off the 64 bytes of a full report on either
    // side.
    const int counts[] = {0, 1, 8, 63, 65};
    fault.count = counts[world.Below(5)];
    // One to four times and never -1, so a transfer fault runs out once enough matching transfers
    // have been made.
    fault.times = 1 + world.Below(4);
    zelsim::InjectFault(ref, fault);
    Note("fault: " + Ref(ref) + " " + names[kind] + " on " +
         (fault.op == zelsim::Op::SendFeature ? "send" : "get") + " report " +
         std::to_string(fault.reportId) + " x" + std::to_string(fault.times) +
         (kind == 1 ? " count " + std::to_string(fault.count) : ""));
}

void ChangeWorld(World &world)
{
    // Unplugged controllers are included: what changes while one is away has to show once it is
    // plugged in again.
    std::vector<zelsim::DeviceRef> all = world.controllers;
    if (all.empty())
        return;
    zelsim::DeviceRef ref = world.Pick(all);
    switch (world.Below(5)) {
    case 0: {
        int k = world.Below(8);
        bool on = world.Chance(50);
        zelsim::SetInput(ref, k, on);
        Note("input " + std::to_string(k) + (on ? " on" : " off") + " on " + Ref(ref));
        break;
    }
    case 1: {
        const int16_t raws[] = {
            0x0191, static_cast<int16_t>(0xFF5E), 0, zelsim::kCrcError, zelsim::kNoTemperature,
            0x7D0,  static_cast<int16_t>(0xFC90)};
        // Covers the six places of layout 1; layout 0 reports just the first four, so a change to
        // place 4 or 5 does not show there.
        int place = world.Below(6);
        int16_t raw = raws[world.Below(7)];
        zelsim::SetTemperature(ref, place, raw);
        // The cast to 16 bits keeps a negative reading to four digits: -162 is noted as ff5e and
        // not as ffffff5e.
        Note("temperature " + Hex(static_cast<uint16_t>(raw)) + " at place " +
             std::to_string(place) + " on " + Ref(ref));
        break;
    }
    case 2: {
        int place = world.Below(6);
        zelsim::SetSensor(ref, place, RandomSensor(world));
        Note("sensor at place " + std::to_string(place) + " on " + Ref(ref));
        break;
    }
    case 3: {
        int k = world.Below(8);
        // Half the values are 0 to 4, just above a reset counter, and the other half spread over
        // the full 16-bit range.
        uint16_t value =
            static_cast<uint16_t>(world.Chance(50) ? world.Below(5) : world.Below(65536));
        zelsim::SetCounter(ref, k, value);
        Note("counter " + std::to_string(k) + " = " + std::to_string(value) + " on " + Ref(ref));
        break;
    }
    default: {
        // 80% spread evenly over 0, 1 and 2; the rest is 9, which is neither of the two layouts
        // that place sensors.
        int layout = world.Chance(80) ? world.Below(3) : 9;
        zelsim::SetExtraLayout(ref, layout);
        Note("extra layout " + std::to_string(layout) + " on " + Ref(ref));
        break;
    }
    }
}

// ---- the main frame and the panels ----

wxButton *FrameButton(World &world, int id)
{
    return dynamic_cast<wxButton *>(world.app->GetMainFrame()->FindWindow(id));
}

void ToggleOutput(World &world)
{
    std::vector<SingleDevicePanel *> panels = Panels(world);
    if (panels.empty())
        return;
    SingleDevicePanel *panel = world.Pick(panels);
    std::vector<wxToggleButton *> toggles = dlgtest::Controls<wxToggleButton>(panel);
    // A panel without output toggles ends the action with no note, so the journal holds only
    // clicks that took place.
    if (toggles.empty())
        return;
    wxToggleButton *toggle = world.Pick(toggles);
    // Taken from what the button shows now, as a user would, and not from the controller's real
    // state.
    const bool on = !toggle->GetValue();
    Note("click output " + std::to_string(toggle->GetId() - ID_OUTPUT_FIRST) +
         (on ? " on" : " off") + " on " + PanelName(panel));
    toggle->SetValue(on); // the click's own look
    // SetValue changes the look without an event, so the handler has to be run separately.
    guitest::SendToggle(toggle, on);
}

// Presses the button on a random panel. With no panels it does nothing and leaves no note.
void PanelButton(World &world, int id, const char *what)
{
    std::vector<SingleDevicePanel *> panels = Panels(world);
    if (panels.empty())
        return;
    SingleDevicePanel *panel = world.Pick(panels);
    Note(std::string(what) + " on " + PanelName(panel));
    Click(panel->FindWindow(id));
}

void Rescan(World &world)
{
    Note("Rescan");
    Click(FrameButton(world, wxID_REFRESH));
}

void AddDevice(World &world)
{
    std::string answer;
    switch (world.Below(6)) {
    case 0:
        answer = "\x1b";
        break;
    case 1:
        // An empty answer or one that is not a hexadecimal number.
        answer = world.Chance(50) ? "" : "zz9";
        break;
    case 2: {
        std::vector<zelsim::DeviceRef> plugged = Plugged(world, true);
        answer = plugged.empty() ? "1e61" : Hex(zelsim::DeviceId(world.Pick(plugged)));
        break;
    }
    default:
        // Adding 0x10 gives an id outside kIds, for instance 1e71 from 1e61, so some answers name
        // a device that is rarely or never plugged.
        answer = Hex(kIds[world.Below(5)] + (world.Chance(30) ? 0x10 : 0));
        break;
    }
    Note("Add device");
    // Set before the click, because the prompt opens and is answered while the handler runs.
    AnswerNextTextWith(answer);
    Click(FrameButton(world, wxID_ADD));
}

void About(World &world)
{
    Note("About");
    Click(FrameButton(world, wxID_ABOUT));
}

void LogWindow(World &world)
{
    // This button is found by its label, unlike the others, which are found by id.
    for (wxButton *button : dlgtest::Controls<wxButton>(world.app->GetMainFrame()))
        if (button->GetLabel() == "Log") {
            Note("Log");
            Click(button);
        }
}

// ---- the options dialog ----

std::string RandomName(World &world)
{
    // Besides plain names there are an ampersand, which wxWidgets labels treat as a shortcut mark,
    // punctuation common in settings files, letters that take two bytes in UTF-8, and an empty
    // name.
    const char *names[] = {"Boiler", "Garage & yard", "Pump",         "Küche",
                           "",       "a b",           "Line ; # [x]", "Δt"};
    return names[world.Below(8)];
}

void ActOnOptions(World &world)
{
    std::vector<DevOptionsDialog *> dialogs = OpenDialogsOf<DevOptionsDialog>();
    // The dialog stays open between actions: this one just opens it, and later ones type, choose
    // or close. Several can be open for different devices, so one is picked each time.
    if (dialogs.empty())
        return PanelButton(world, ID_OPTIONS, "Options");
    DevOptionsDialog *dialog = world.Pick(dialogs);
    const std::string which = "options " + Hex(dialog->GetDeviceId());
    std::vector<wxTextCtrl *> fields = dlgtest::Controls<wxTextCtrl>(dialog);
    std::vector<wxChoice *> choices = dlgtest::Controls<wxChoice>(dialog);
    switch (world.Below(4)) {
    case 0:
        if (!fields.empty()) {
            std::string name = RandomName(world);
            wxTextCtrl *field = world.Pick(fields);
            Note(which + ": type \"" + name + "\"");
            Type(field, name);
        }
        break;
    case 1:
        if (!choices.empty()) {
            wxChoice *choice = world.Pick(choices);
            // A user cannot change a disabled choice, so the action then does nothing.
            if (choice->IsEnabled()) {
                int index = world.Below(3);
                Note(which + ": choose slot module " + std::to_string(index));
                Choose(choice, index);
            }
        }
        break;
    case 2:
        Press(which, dialog, wxID_OK, "OK");
        break;
    default:
        Press(which, dialog, wxID_CANCEL, "Cancel");
        break;
    }
}

// ---- the tuning dialog and its register dialogs ----

void ActOnTuning(World &world)
{
    std::vector<HwConfDialog *> dialogs = OpenDialogsOf<HwConfDialog>();
    // Even with a dialog open, one time in ten the button is pressed again, for the same device or
    // another.
    if (dialogs.empty() || world.Chance(10))
        return PanelButton(world, ID_TUNE_DEVICE, "Tune device");
    HwConfDialog *dialog = world.Pick(dialogs);
    const std::string which = "tuning " + Hex(dialog->GetDeviceId());
    std::vector<wxTextCtrl *> fields = dlgtest::Controls<wxTextCtrl>(dialog);
    // The fields in creation order: input line delay, id, tact length.
    Check(fields.size() == 3, which + " has " + std::to_string(fields.size()) + " text fields");
    // Safe to index because Check stops the run unless there are exactly three fields.
    wxTextCtrl *delay = fields[0], *id = fields[1], *tact = fields[2];
    // Cases 0 to 6 get one ninth each and opening a register gets two.
    switch (world.Below(9)) {
    case 0: {
        // Mostly a number from 0 to 255, otherwise text that is not a number.
        std::string typed = world.Chance(80) ? std::to_string(world.Below(256)) : "3x";
        Note(which + ": Save with delay \"" + typed + "\"");
        Type(delay, typed);
        Click(ButtonOf(dialog, ID_HW_SAVE_USER_CONFIG));
        break;
    }
    case 1: {
        std::string typed;
        std::vector<zelsim::DeviceRef> plugged = Plugged(world, true);
        switch (world.Below(4)) {
        case 0:
            typed = "g00d";
            break;
        case 1:
            typed = plugged.empty() ? "1e61" : Hex(zelsim::DeviceId(world.Pick(plugged))); // in use
            break;
        default:
            // Flipping 0x100 gives an id outside kIds, for instance 1f61 from 1e61; without the
            // flip the id may already belong to another controller.
            typed = Hex(kIds[world.Below(5)] ^ (world.Chance(50) ? 0x100 : 0));
            break;
        }
        Note(which + ": Set id \"" + typed + "\"");
        Type(id, typed);
        Click(ButtonOf(dialog, ID_HW_SET_ID));
        break;
    }
    case 2: {
        std::vector<wxChoice *> slots = dlgtest::Controls<wxChoice>(dialog);
        for (wxChoice *slot : slots)
            Choose(slot, world.Below(3));
        // Mostly 17920 to 17922, otherwise 70000, which does not fit in 16 bits.
        std::string typed = world.Chance(85) ? std::to_string(17920 + world.Below(3)) : "70000";
        Type(tact, typed);
        const bool confirmed = world.Chance(70);
        Note(which + ": Set! tact \"" + typed + "\" slots " +
             std::to_string(slots[0]->GetSelection()) + "," +
             std::to_string(slots[1]->GetSelection()) +
             (confirmed ? " confirmed" : " not confirmed"));
        // 70% give the confirming word; the rest is split evenly between Cancel and a wrong word.
        // It is queued before the click because the prompt opens inside the handler.
        AnswerNextTextWith(confirmed ? "zqejgn" : world.Chance(50) ? "\x1b" : "yes");
        Click(ButtonOf(dialog, ID_HW_SET_HW_CONFIG));
        break;
    }
    case 3:
        Press(which, dialog, ID_HW_SAVE_EEPROM, "Save to EEPROM");
        break;
    case 4:
        Press(which, dialog, ID_HW_RESTORE_EEPROM, "Restore from EEPROM");
        break;
    case 5:
        Press(which, dialog, ID_HW_FACTORY_DEFAULTS, "Restore factory defaults");
        break;
    case 6:
        Press(which, dialog, wxID_EXIT, "Close");
        break;
    default: {
        int reg = world.Below(HwConfDialog::REGISTER_COUNT);
        Note(which + ": register R" + std::to_string(reg));
        // The register buttons have consecutive ids in register order, so register 3 is
        // ID_HW_REGISTER_FIRST + 3.
        Click(ButtonOf(dialog, ID_HW_REGISTER_FIRST + reg));
        break;
    }
    }
}

void ActOnRegister(World &world)
{
    std::vector<RRegDialog *> dialogs = OpenDialogsOf<RRegDialog>();
    // Register dialogs open from the tuning dialog, so without one this acts there instead.
    // Getting this far takes several actions: open the tuning dialog, open a register, then act on
    // it.
    if (dialogs.empty())
        return ActOnTuning(world);
    RRegDialog *dialog = world.Pick(dialogs);
    const std::string which = "register " + Hex(dialog->GetDeviceId()) + " R" +
                              std::to_string(dialog->GetRegisterIndex());
    switch (world.Below(3)) {
    case 0: {
        wxTextCtrl *field = dynamic_cast<wxTextCtrl *>(dialog->FindWindow(ID_RREG_ON_ACTION));
        // Mostly up to four hexadecimal digits' worth of value, otherwise text that is not a
        // number.
        std::string typed = world.Chance(80) ? Hex(world.Below(0x10000)) : "xyz";
        Note(which + ": type ON action \"" + typed + "\"");
        if (field)
            field->SetValue(wxString::FromUTF8(typed)); // sends the text event
        break;
    }
    case 1:
        Press(which, dialog, wxID_OK, "OK");
        break;
    default:
        Press(which, dialog, wxID_CANCEL, "Cancel");
        break;
    }
}

// Opens a panel's history window, or closes an open one.
void History(World &world)
{
    std::vector<HistoryWindow *> windows = OpenDialogsOf<HistoryWindow>();
    // With a window open, half the time the button is pressed anyway, so several windows can be
    // open or one asked for twice.
    if (windows.empty() || world.Chance(50))
        return PanelButton(world, ID_HISTORY, "History");
    HistoryWindow *window = world.Pick(windows);
    Note("close the history window \"" + window->GetTitle().utf8_string() + "\"");
    // Forced, so the window cannot refuse. It may stay in the list for a while, which
    // OpenDialogsOf allows for.
    window->Close(true);
}

void Wait(World &world)
{
    // From nothing to just under three timer periods, 0 to 149 ms at the default 50, so polls may
    // or may not fall between two actions.
    int ms = world.Below(3 * world.options.pollMs);
    Note("wait " + std::to_string(ms) + " ms");
    Pump(ms);
}

void Restart(World &world)
{
    // The device list cannot start its worker threads a second time, so with workers the action
    // turns into a wait.
    if (world.options.workers)
        return Wait(world);
    ++world.restarts;
    CloseFrame(world);
    Note("start the main frame again");
    StartFrame(world);
}

struct Action {
    // A share of the sum of all weights, not a percentage. The sum is 82, so a weight of 10 comes
    // up about 12% of the time.
    int weight;
    std::function<void(World &)> run;
};

// Built once, on the first call. The order and the weights decide which action a drawn number
// means, so changing either makes an old seed replay a different run.
const std::vector<Action> &Actions()
{
    static const std::vector<Action> actions = {
        {5, PlugNew},
        {4, UnplugOne},
        {5, ReplugOne},
        {6, InjectFault},
        {10, ChangeWorld},
        {10, ToggleOutput},
        {2, [](World &w) { PanelButton(w, ID_COUNTERS, ">0<"); }},
        {3, Rescan},
        {2, [](World &w) { PanelButton(w, ID_HIDE, "Hide"); }},
        {2, AddDevice},
        {6, ActOnOptions},
        {10, ActOnTuning},
        {4, ActOnRegister},
        {1, About},
        {2, History},
        {1, LogWindow},
        {8, Wait},
        {1, Restart},
    };
    return actions;
}

} // namespace

void PlugFirstControllers(World &world)
{
    // From an empty bus, three stay below kMaxPlugged, so PlugNew skips none of them.
    for (int i = 0; i < 3; ++i)
        PlugNew(world);
}

// An action that saves the settings file.
void SavingAction(World &world)
{
    std::vector<DevOptionsDialog *> dialogs = OpenDialogsOf<DevOptionsDialog>();
    switch (world.Below(3)) {
    case 0:
        return AddDevice(world);
    case 1:
        return PanelButton(world, ID_HIDE, "Hide");
    default:
        if (dialogs.empty())
            return PanelButton(world, ID_OPTIONS, "Options");
        DevOptionsDialog *dialog = world.Pick(dialogs);
        std::vector<wxTextCtrl *> fields = dlgtest::Controls<wxTextCtrl>(dialog);
        // The number makes a repeated name unlikely and keeps it from being empty: an empty name
        // with 42 becomes "42".
        const std::string name = RandomName(world) + std::to_string(world.Below(100));
        Note("options " + Hex(dialog->GetDeviceId()) + ": type \"" + name + "\", OK");
        Type(world.Pick(fields), name);
        // Typing and OK are one action here, while ActOnOptions does them separately, so each pass
        // that reaches this point confirms a new name.
        Click(ButtonOf(dialog, wxID_OK));
        return;
    }
}

void RandomAction(World &world)
{
    // The option is tested first, so a run without it draws no number here and its sequence for a
    // seed stays as it is.
    if (world.options.saveHeavy && world.Chance(40)) {
        SavingAction(world);
        Pump();
        return;
    }
    int total = 0;
    for (const Action &action : Actions())
        total += action.weight;
    int pick = world.Below(total);
    for (const Action &action : Actions()) {
        // Walks the list and takes off each weight that is passed. With 20 drawn, the first four
        // weights 5, 4, 5 and 6 bring it down to 0, which is below 10, so ChangeWorld runs.
        if (pick < action.weight) {
            action.run(world);
            break;
        }
        pick -= action.weight;
    }
    // Lets the events that the action left behind run before the next one, such as the delayed
    // removal of closed windows.
    Pump();
}

} // namespace soak
