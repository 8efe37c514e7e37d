// The check boxes that edit the flags of a configuration word (the tables
// themselves are in the model's config_words.h).
#ifndef ZEL_GUI_CONFIG_FLAGS_H
#define ZEL_GUI_CONFIG_FLAGS_H

#include <stdint.h>

#include <memory>

#include "config_words.h"

class wxCheckBox;
class wxSizer;
class wxWindow;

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
