#include "config_flags.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>

#include "device_settings.h"

const ConfigFlag UserConfigFlags[] = {
    {0x00800000, "Scan 1-Wire bus"},
    {0x00400000, "Output 1-Wire IDs on connection"},
    {0x00200000, "Output 1-Wire IDs on disconnection"},
    {0x00100000, "Handle 1-Wire temperature gauges"},
    {0x00080000, "Scan E-regs for iButton keys"},
    {0x00040000, "Scan E-regs for temperature events"},
    {0x00000100, "Enable USB output stream"},
    {0, nullptr},
};

const ConfigFlag ReactionFlags[] = {
    {0x40000000, "Increment counter when looped"},
    {0x20000000, "Increment counter when unlooped"},
    {0x10000000, "Keep counter's parity"},
    {0x08000000, "Output message when looped"},
    {0x04000000, "Output message when unlooped"},
    {0, nullptr},
};

const uint32_t SlotModuleKinds[3] = {MODULE_NONE, MODULE_INPUT, MODULE_OUTPUT};

int CountFlags(const ConfigFlag *table) {
    int count = 0;
    while (table[count].mask != 0)
        ++count;
    return count;
}

int CreateFlagCheckBoxes(wxWindow *parent, wxSizer *sizer, const ConfigFlag *table,
                         std::unique_ptr<wxCheckBox *[]> &boxes) {
    const int count = CountFlags(table);
    boxes.reset(new wxCheckBox *[count]);
    for (int i = 0; i < count; ++i) {
        // A generated id: the toolkit refuses the reserved id wxID_NONE.
        boxes[i] = new wxCheckBox(parent, wxID_ANY, table[i].label, wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, "check");
        sizer->Add(boxes[i], 0, 0, 0);
    }
    return count;
}

void TickFlagCheckBoxes(const ConfigFlag *table, wxCheckBox *const *boxes, int count,
                        uint32_t word) {
    for (int i = 0; i < count; ++i)
        boxes[i]->SetValue((word & table[i].mask) != 0);
}

uint32_t TickedFlags(const ConfigFlag *table, wxCheckBox *const *boxes, int count) {
    uint32_t word = 0;
    for (int i = 0; i < count; ++i)
        if (boxes[i]->GetValue())
            word |= table[i].mask;
    return word;
}
