#pragma once

#include <wx/sizer.h>

#include <utility>

namespace qel {

// The SCPI dialogs' frame: one column of content between 8 px margins on
// the left and right. Returns (outer, column): the caller fills the column
// and sets the outer sizer on the dialog once the content is in.
inline std::pair<wxBoxSizer*, wxBoxSizer*> MakeMarginedColumn()
{
    auto* outer = new wxBoxSizer(wxHORIZONTAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    outer->AddSpacer(8);
    outer->Add(column, 1, wxEXPAND);
    outer->AddSpacer(8);
    return {outer, column};
}

} // namespace qel
