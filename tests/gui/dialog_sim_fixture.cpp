/*
 * Plugs simulated controllers into a real device list, opens the dialogs on them as a user would,
 * and decodes the raw reports the controllers received into Command values that tests can compare.
 * A test calls Plug first, then OpenHwConf with the same id, then OpenRegister on the dialog it
 * got. The simulation is shared by the whole process, so it is reset both before and after each
 * test.
 */
#include "dialog_sim_fixture.h"

#include <algorithm>
#include <ostream>

#include "device_dialogs.h"
#include "dialog_test_support.h"
#include "wx_test_env.h"

namespace dlgtest {

std::ostream &operator<<(std::ostream &out, const Command &c)
{
    // std::hex stays set on the stream, so std::dec has to follow or later numbers would print in
    // hex.
    return out << "{code " << c.code << ", index " << c.index << ", value 0x" << std::hex << c.value
               << std::dec << "}";
}

std::vector<Command> Commands(zelsim::DeviceRef dev)
{
    std::vector<Command> commands;
    for (const auto &bytes : zelsim::SentCommands(dev)) {
        EXPECT_EQ(bytes.size(), 8u);
        if (bytes.size() < 8)
            continue;
        // The value is little-endian: bytes CD 12 AB 40 give 0x40AB12CD. The top byte is cast
        // first because shifting it as a signed int could reach the sign bit.
        const uint32_t value =
            bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
        commands.push_back({bytes[1], bytes[2], value});
    }
    return commands;
}

std::vector<Command> CommandsSince(zelsim::DeviceRef dev, size_t before)
{
    std::vector<Command> all = Commands(dev);
    // Commands skips short reports, so its list can be shorter than a raw count in before; the cap
    // keeps the start within the list.
    return std::vector<Command>(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
}

HwConfControls ControlsOf(HwConfDialog *dialog)
{
    // Zeroed, so a caller gets null pointers when the counts below do not match.
    HwConfControls c{};
    auto fields = Controls<wxTextCtrl>(dialog);
    auto choices = Controls<wxChoice>(dialog);
    auto texts = Controls<wxStaticText>(dialog);
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_EQ(choices.size(), 2u);
    // "Input line delay:", the eight register lines, "Slot 0: ", "Slot 1: ", "Tact length: ",
    // the line that says what is being read or written
    EXPECT_EQ(texts.size(), 13u);
    if (fields.size() != 3 || choices.size() != 2 || texts.size() != 13)
        return c;
    c.delay = fields[0];
    c.id = fields[1];
    c.tactLength = fields[2];
    c.slots[0] = choices[0];
    c.slots[1] = choices[1];
    for (int i = 0; i < 8; ++i)
        c.registerLabels[i] = texts[1 + i];
    return c;
}

void SimDialogTest::SetUp()
{
    zelsim::Reset();
}

void SimDialogTest::TearDown()
{
    // The dialogs were given a pointer to list, so they go before its devices do.
    CloseAllDialogs();
    list.DeleteAllDevices();
    zelsim::Reset();
}

zelsim::ControllerSpec SimDialogTest::Spec(int id) const
{
    zelsim::ControllerSpec spec;
    spec.deviceId = id;
    return spec;
}

zelsim::DeviceRef SimDialogTest::Plug(const zelsim::ControllerSpec &spec)
{
    zelsim::DeviceRef dev = zelsim::PlugController(spec);
    list.Rescan(false);
    EXPECT_NE(list.FindDevice(spec.deviceId), nullptr);
    return dev;
}

HwConfDialog *SimDialogTest::OpenHwConf(int id)
{
    // Several dialogs may be open already, even for the same id, so the new one is found by
    // comparing with this snapshot.
    const std::vector<wxDialog *> before = OpenDialogs();
    OpenHwConfDialog(id, &list);
    wxtest::Pump();
    HwConfDialog *opened = nullptr;
    for (wxDialog *dialog : OpenDialogs())
        if (std::find(before.begin(), before.end(), dialog) == before.end())
            opened = dynamic_cast<HwConfDialog *>(dialog);
    EXPECT_NE(opened, nullptr);
    if (opened) {
        EXPECT_EQ(opened->GetTitle(), wxString::Format("ZEL: regs for %04x", id));
        EXPECT_TRUE(opened->IsShown());
    }
    return opened;
}

RRegDialog *SimDialogTest::OpenRegister(HwConfDialog *owner, int reg)
{
    Click(owner->FindWindow(ID_HW_REGISTER_FIRST + reg));
    wxtest::Pump();
    return owner->GetRegisterDialog(reg);
}

} // namespace dlgtest
