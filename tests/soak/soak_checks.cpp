// The soak's invariants: once the faults end and the program has caught up,
// every panel shows exactly what its controller holds, no panel is attached
// to a controller that is gone, no controller is polled without a panel;
// and at every step the settings file loads and keeps every key it had.
#include <stdio.h>

#include <wx/gauge.h>
#include <wx/gbsizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <map>

#include "device_settings.h"
#include "main_window_support.h"
#include "scrolled_device_list.h"
#include "single_device_panel.h"
#include "soak.h"
#include "soak_settings_file.h"
#include "vevezuveru_gui.h"
#include "zel.h"
#include "zel_device.h"
#include "zel_devlist.h"

namespace soak {

namespace {

std::string Hex(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return text;
}

// The plug number in a simulated path "sim:<ref>:<plug>": the bus lists
// devices in that order.
unsigned long long PlugOrder(zelsim::DeviceRef ref)
{
    const std::string path = zelsim::PathOf(ref);
    return strtoull(path.substr(path.rfind(':') + 1).c_str(), nullptr, 10);
}

// The controller a panel of `id` should show when several answer to the
// id: discovery lists the bus from its end, and the first listed wins, so
// the one plugged last; 0 when none answers.
zelsim::DeviceRef ControllerFor(World &world, int id)
{
    zelsim::DeviceRef best = 0;
    for (zelsim::DeviceRef ref : world.controllers)
        if (zelsim::IsPlugged(ref) && zelsim::DeviceId(ref) == id &&
            (!best || PlugOrder(ref) > PlugOrder(best)))
            best = ref;
    return best;
}

// The 1-Wire status text of a controller, written here from the sensors the
// simulator holds, independently of the model's formatter.
std::string ExpectedSensorText(zelsim::DeviceRef ref)
{
    const int layout = zelsim::ExtraLayout(ref);
    if (layout < 0 || layout > 2)
        return "Extra state version unknown";
    const size_t places = layout == 0 ? 4 : layout == 1 ? 6 : 0;
    std::vector<zelsim::Sensor> sensors = zelsim::Sensors(ref);
    std::string text;
    for (size_t k = 0; k < places && k < sensors.size(); ++k) {
        const zelsim::Sensor &s = sensors[k];
        if (s.rom[0] == 0)
            continue;
        char line[96];
        int n = snprintf(line, sizeof line, "1w: ");
        for (int b = 7; b >= 0; --b)
            n += snprintf(line + n, sizeof line - n, "%02x", s.rom[b]);
        if (s.raw == zelsim::kNoTemperature)
            snprintf(line + n, sizeof line - n, "\n");
        else if (s.raw == zelsim::kCrcError)
            snprintf(line + n, sizeof line - n, "    temperature: CRC error\n");
        else
            snprintf(line + n, sizeof line - n, "    temp: (0x%04x) %c%d.%04d C\n",
                     static_cast<uint16_t>(s.raw), s.raw < 0 ? '-' : '+',
                     std::abs(static_cast<int>(s.raw)) / 16,
                     (std::abs(static_cast<int>(s.raw)) % 16) * 625);
        text += line;
    }
    return text;
}

// Lines whose line-word bit the controller shares between an input and an
// output: newer firmware shows inputs 0-3 and the relays of slot 1 on bits
// 8-11, inputs 4-7 and the relays of slot 0 on bits 12-15. Nobody can read
// such a line from the controller, so it is not compared.
bool SharedBitLine(zelsim::DeviceRef ref, int line)
{
    if (zelsim::Version(ref) < 4000000 || line < 4)
        return false;
    const uint32_t hw = zelsim::HwConfig(ref);
    const int slot0 = static_cast<int>(hw & 0xF), slot1 = static_cast<int>((hw >> 4) & 0xF);
    const bool mixed01 = slot0 == 4 && slot1 == 15, mixed10 = slot0 == 15 && slot1 == 4;
    return (mixed01 || mixed10);
}

std::string Describe(zelsim::DeviceRef ref)
{
    return "controller #" + std::to_string(ref) + " (id " + Hex(zelsim::DeviceId(ref)) + ", hw " +
           Hex(static_cast<int>(zelsim::HwConfig(ref))) + ", firmware " +
           std::to_string(zelsim::Version(ref)) + ")";
}

// The controllers that got a state report read while the program ran for
// two poll periods: the ones it polls.
std::vector<zelsim::DeviceRef> PolledNow(World &world)
{
    for (zelsim::DeviceRef ref : world.controllers)
        zelsim::ClearTranscript(ref);
    Pump(2 * world.options.pollMs);
    std::vector<zelsim::DeviceRef> polled;
    for (zelsim::DeviceRef ref : world.controllers)
        for (const zelsim::Transfer &t : zelsim::Transcript(ref))
            if (t.op == zelsim::Op::GetFeature && t.reportId == ZEL_REPORT_STATE) {
                polled.push_back(ref);
                break;
            }
    return polled;
}

// What is wrong with one panel now, or "". `polled`: the controllers the
// program polls; the one answering to the panel's id is taken off it.
std::string PanelProblem(World &world, SingleDevicePanel *panel,
                         std::vector<zelsim::DeviceRef> &polled, bool strict)
{
    const int id = panel->ZelCtrlsetInterface::GetId();
    const std::string name = "panel " + Hex(id);
    device_settings *settings = device_settings_get(id);
    ZelDeviceInterface *device = world.deviceList->FindDevice(id);
    const bool attached = device && device->IsShownBy(panel);
    const std::string title = guitest::TitleUtf8(panel);
    const std::string expectedTitle = "[" + Hex(id) + "] " + device_settings_name(settings) +
                                      (attached ? "" : " {not connected}");
    if (title != expectedTitle)
        return name + " is titled \"" + title + "\", expected \"" + expectedTitle + "\"";
    if (!attached)
        return "";
    if (!device->IsConnected())
        return name + " is attached to a device that has lost its controller";
    // The controller it polls answers to its id; after a rescan without
    // faults it is the one the rescan takes.
    std::vector<zelsim::DeviceRef> mine;
    for (zelsim::DeviceRef ref : polled)
        if (zelsim::DeviceId(ref) == id)
            mine.push_back(ref);
    if (mine.size() != 1)
        return name + " is attached, and " + std::to_string(mine.size()) +
               " controllers answering to its id are polled";
    const zelsim::DeviceRef ref = mine[0];
    polled.erase(std::find(polled.begin(), polled.end(), ref));
    if (strict && ref != ControllerFor(world, id))
        return name + " shows " + Describe(ref) + " after a rescan, not the one plugged last";

    // The controls follow the slot modules in the settings, which the rescan
    // took from the controller.
    const uint32_t hw = zelsim::HwConfig(ref);
    for (int line = 0; line < ZEL_LINE_COUNT; ++line) {
        const int kind = device_settings_line_kind(settings, line);
        const int real =
            line < 4 ? MODULE_OUTPUT : static_cast<int>((hw >> (4 * ((line - 4) / 4))) & 0xF);
        if (kind != real)
            return name + " shows line " + std::to_string(line) + " as kind " +
                   std::to_string(kind) + ", " + Describe(ref) + " has kind " +
                   std::to_string(real);
        if (SharedBitLine(ref, line))
            continue;
        if (kind == MODULE_OUTPUT) {
            auto *toggle =
                dynamic_cast<wxToggleButton *>(panel->FindWindow(ID_OUTPUT_FIRST + line));
            if (!toggle)
                return name + " has no button for output " + std::to_string(line);
            if (toggle->GetValue() != zelsim::OutputOn(ref, line))
                return name + " shows output " + std::to_string(line) +
                       (toggle->GetValue() ? " on" : " off") + ", " + Describe(ref) + " has it " +
                       (zelsim::OutputOn(ref, line) ? "on" : "off");
        } else if (kind == MODULE_INPUT) {
            const int k = line - 4;
            const bool on = (zelsim::LineWord(ref) >> (8 + k)) & 1;
            const std::string counter = "[" + std::to_string(zelsim::Counter(ref, k)) + "]";
            // Input controls stand in rows in line order; find this one's row.
            int row = 1;
            for (int other = 4; other < line; ++other)
                row += device_settings_line_kind(settings, other) == MODULE_INPUT;
            wxGBSizerItem *gaugeItem =
                guitest::LineGrid(panel)->FindItemAtPosition(wxGBPosition(row, 2));
            auto *shown = gaugeItem ? dynamic_cast<wxGauge *>(gaugeItem->GetWindow()) : nullptr;
            if (!shown)
                return name + " has no lamp for input " + std::to_string(k);
            if ((shown->GetValue() == 100) != on)
                return name + " shows input " + std::to_string(k) + (on ? " off" : " on") + ", " +
                       Describe(ref) + " has it " + (on ? "on" : "off");
            if (guitest::Cell(panel, row, 3) != counter)
                return name + " shows counter " + std::to_string(k) + " as " +
                       guitest::Cell(panel, row, 3) + ", " + Describe(ref) + " holds " + counter;
        }
    }
    const std::string text = guitest::StatusText(panel);
    const std::string expected = ExpectedSensorText(ref);
    if (text != expected)
        return name + " shows the status text \"" + text + "\", " + Describe(ref) + " reports \"" +
               expected + "\"";
    return "";
}

// What is wrong with the panels and devices now, or "".
std::string Problem(World &world, bool strict)
{
    ScrolledDeviceList *list = world.app->GetDeviceListView();
    std::vector<const ZelCtrlsetInterface *> views;
    ZelCtrlsetCollection::Cursor cursor = list->IterateCtrlsets();
    std::map<int, int> panelsPerId;
    std::vector<zelsim::DeviceRef> polled = PolledNow(world);
    while (ZelCtrlsetInterface *view = cursor.Next()) {
        views.push_back(view);
        if (++panelsPerId[view->GetId()] > 1)
            return "two panels for id " + Hex(view->GetId());
        std::string problem =
            PanelProblem(world, dynamic_cast<SingleDevicePanel *>(view), polled, strict);
        if (!problem.empty())
            return problem;
    }
    // Every polled controller was taken by its panel.
    if (!polled.empty())
        return Describe(polled[0]) + " is polled without a panel";
    ZelDeviceCollection::Cursor devices = world.deviceList->IterateDevices();
    while (ZelDevice *device = devices.Next()) {
        if (!device->HasCtrlset())
            continue;
        bool known = false;
        for (const ZelCtrlsetInterface *view : views)
            known = known || device->IsShownBy(view);
        if (!known)
            return "device " + Hex(device->GetId()) + " points at a panel that is not in the list";
    }
    if (!strict)
        return "";
    // After a rescan without faults every controller on the bus that may be
    // shown is shown (of several with one id, the one plugged last).
    for (zelsim::DeviceRef ref : world.controllers) {
        if (!zelsim::IsPlugged(ref))
            continue;
        const int id = zelsim::DeviceId(ref);
        const int policy = device_settings_show_policy(device_settings_get(id));
        if (policy == SHOW_NEVER || policy == SHOW_IGNORE || ControllerFor(world, id) != ref)
            continue;
        SingleDevicePanel *panel = guitest::PanelOf(list, id);
        ZelDeviceInterface *device = world.deviceList->FindDevice(id);
        if (!panel || !device || !device->IsShownBy(panel))
            return Describe(ref) + " is on the bus with policy " + show_policy_name(policy) +
                   " but no panel shows it after a rescan";
    }
    return "";
}

SettingsLedger &Ledger()
{
    static SettingsLedger ledger;
    return ledger;
}

} // namespace

void CheckSettled(World &world, bool afterRescan)
{
    for (zelsim::DeviceRef ref : world.controllers) {
        zelsim::ClearFaults(ref);
        zelsim::FailOpen(ref, false);
        zelsim::VanishOnOpen(ref, false);
    }
    Note(afterRescan ? "settle: faults end, automatic rescan" : "settle: faults end");
    ++world.settles;
    if (afterRescan)
        world.deviceList->Rescan(false);
    // Two poll rounds, or an automatic rescan and two rounds after it.
    const int limitMs = (ZEL_RESCAN_TICKS + 4) * world.options.pollMs + 2000;
    std::string problem;
    for (int waited = 0; waited <= limitMs; waited += 2 * world.options.pollMs) {
        problem = Problem(world, afterRescan);
        if (problem.empty() && !world.deviceList->IsRescanning())
            break;
    }
    Check(problem.empty(), problem);
    TakeMessages();
}

std::string DescribeState(World &world)
{
    std::string text;
    for (zelsim::DeviceRef ref : world.controllers)
        zelsim::ClearTranscript(ref);
    Pump(2 * world.options.pollMs);
    for (zelsim::DeviceRef ref : world.controllers) {
        int polls = 0;
        for (const zelsim::Transfer &t : zelsim::Transcript(ref))
            polls += t.op == zelsim::Op::GetFeature && t.reportId == ZEL_REPORT_STATE;
        text += "  " + Describe(ref) +
                (zelsim::IsPlugged(ref) ? " plugged " + zelsim::PathOf(ref) : " unplugged") +
                " lines " + Hex(zelsim::LineWord(ref)) + ", " + std::to_string(polls) +
                " state reads in two periods\n";
    }
    ZelDeviceCollection::Cursor devices = world.deviceList->IterateDevices();
    while (ZelDevice *device = devices.Next())
        text += "  device " + Hex(device->GetId()) +
                (device->IsConnected() ? " connected" : " lost") +
                (device->HasCtrlset() ? " with a panel" : " without a panel") + "\n";
    if (ScrolledDeviceList *list = world.app->GetDeviceListView())
        for (int id : guitest::PanelIds(list))
            if (SingleDevicePanel *panel = guitest::PanelOf(list, id))
                text += "  panel \"" + guitest::TitleUtf8(panel) + "\" " +
                        guitest::Snapshot(panel) + "\n";
    return text;
}

void CheckSettingsFile(World &world)
{
    const std::string problem =
        Ledger().Check(world.options.settingsPath, world.options.leftoverTemporaries);
    Check(problem.empty(), problem);
}

} // namespace soak
