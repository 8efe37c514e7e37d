// Flag tables of the configuration words and the check boxes that edit them.
// A table is a constant array of rows that ends with a row whose mask is 0.
#ifndef ZEL_GUI_CONFIG_FLAGS_H
#define ZEL_GUI_CONFIG_FLAGS_H

#include <stdint.h>

#include <memory>

class wxCheckBox;
class wxSizer;
class wxWindow;

struct ConfigFlag {
    uint32_t mask;     // one bit set; 0 ends the table
    const char *label; // null in the end row
};

// Flags of the user configuration word, top to bottom as shown.
extern const ConfigFlag UserConfigFlags[];
// Flags of a reaction register word, top to bottom as shown.
extern const ConfigFlag ReactionFlags[];
// Module kind of each slot choice index ("None", "Input", "Output").
extern const uint32_t SlotModuleKinds[3];

// Rows of a flag table before its end row.
int CountFlags(const ConfigFlag *table);

// Creates one check box per row of `table` (children of `parent`, added to
// `sizer` in row order) and hands the array to the caller. Returns the count.
int CreateFlagCheckBoxes(wxWindow *parent, wxSizer *sizer, const ConfigFlag *table,
                         std::unique_ptr<wxCheckBox *[]> &boxes);

// Ticks each box exactly when its row's mask is set in `word`.
void TickFlagCheckBoxes(const ConfigFlag *table, wxCheckBox *const *boxes, int count,
                        uint32_t word);
// The masks of all ticked boxes, or-ed together.
uint32_t TickedFlags(const ConfigFlag *table, wxCheckBox *const *boxes, int count);

#endif
