// Simulated controllers with a real device list, for the tests of
// the hardware configuration and register dialogs.
#ifndef ZEL_TESTS_GUI_DIALOG_SIM_FIXTURE_H
#define ZEL_TESTS_GUI_DIALOG_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "hw_conf_dialog.h"
#include "rreg_dialog.h"
#include "zel_devlist.h"
#include "zel_sim.h"

namespace dlgtest {

// One command report as the controller received it.
struct Command {
    int code;
    int index;
    uint32_t value;
    bool operator==(const Command &o) const
    {
        return code == o.code && index == o.index && value == o.value;
    }
};
std::ostream &operator<<(std::ostream &out, const Command &c);

std::vector<Command> Commands(zelsim::DeviceRef dev);
// Commands received since `before` of them had been counted.
std::vector<Command> CommandsSince(zelsim::DeviceRef dev, size_t before);

// The controls of a hardware configuration dialog, by what they are.
struct HwConfControls {
    wxTextCtrl *delay;
    wxTextCtrl *id;
    wxTextCtrl *tactLength;
    wxChoice *slots[2];
    wxStaticText *registerLabels[8];
};
HwConfControls ControlsOf(HwConfDialog *dialog);

class SimDialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a controller and rescans, as the program would find it.
    zelsim::DeviceRef Plug(const zelsim::ControllerSpec &spec);
    zelsim::ControllerSpec Spec(int id) const;
    // Opens the dialog as the panel's "Tune device" button does.
    HwConfDialog *OpenHwConf(int id);
    // Presses register i's " >>> " button in the owner.
    RRegDialog *OpenRegister(HwConfDialog *owner, int reg);

    ZelDevList list;
};

} // namespace dlgtest

#endif
