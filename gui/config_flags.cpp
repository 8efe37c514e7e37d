#include "config_flags.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>

int CreateFlagCheckBoxes(wxWindow *parent, wxSizer *sizer, const ConfigFlag *table,
                         std::unique_ptr<wxCheckBox *[]> &boxes)
{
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

void TickFlagCheckBoxes(const ConfigFlag *table, wxCheckBox *const *boxes, int count, uint32_t word)
{
    for (int i = 0; i < count; ++i)
        boxes[i]->SetValue((word & table[i].mask) != 0);
}

uint32_t TickedFlags(const ConfigFlag *table, wxCheckBox *const *boxes, int count)
{
    uint32_t word = 0;
    for (int i = 0; i < count; ++i)
        if (boxes[i]->GetValue())
            word |= table[i].mask;
    return word;
}
