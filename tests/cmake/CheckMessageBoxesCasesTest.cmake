# The message-box check must fail on each way a box or a chooser can be
# made past qel::ShowMessageBox and qel::DialogOwner, and pass what is made
# through them however it is written. Run by CTest as
#   cmake -DSOURCE_ROOT=<checkout> -DWORK=<folder> -P CheckMessageBoxesCasesTest.cmake
#
# The check (cmake/CheckMessageBoxes.cmake) passes the program's sources as
# written. Each other case is a folder of its own under WORK, as small as a
# source tree can be: one source file of a few lines beside the program's
# src/GUI/MessageBox.cpp (the one file allowed to show the toolkit's boxes)
# and the DialogOwner header. The check passes the folder, or fails with the
# sentence of its kind and with the case's own file and line as the only
# place named.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/CheckCases.cmake)

set(check "${SOURCE_ROOT}/cmake/CheckMessageBoxes.cmake")
set(box_sentence "message boxes shown without qel::ShowMessageBox")
set(owner_sentence "choosers and entry dialogs whose parent does not come from qel::DialogOwner")

# name: the case; source: its code (on line 3 of its file); expected: the
# sentence the check must print, or empty when it must pass; line: the line
# it must name.
function(box_case name source expected line)
  set(root "${WORK}/${name}")
  file(COPY "${SOURCE_ROOT}/src/GUI/MessageBox.cpp" "${SOURCE_ROOT}/src/GUI/DialogOwner.hpp"
       DESTINATION "${root}/src/GUI")
  file(WRITE "${root}/src/Case/${name}.cpp"
       "#include \"GUI/DialogOwner.hpp\"\nvoid Case(wxWindow* parent) {\n${source}\n}\n")
  set(defines -DSOURCE_ROOT=${root} -DLEAST=2)
  if(expected STREQUAL "")
    run_case(${name} SCRIPT ${check} DEFINES ${defines})
  else()
    run_case(${name} SCRIPT ${check} DEFINES ${defines}
             SAYS "${expected}" NAMING "[^ \n]+:[0-9]+: " ONLY "src/Case/${name}.cpp:${line}: ")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

run_case(as_written SCRIPT ${check} DEFINES -DSOURCE_ROOT=${SOURCE_ROOT})

# What passes.
box_case(chooser_owner_on_the_next_line
  "    wxFileDialog chooser(\n        qel::DialogOwner(parent), \"Open\", wxEmptyString, wxEmptyString, \"*.sdx\");"
  "" 0)
box_case(entry_made_whole_and_owned
  "    auto entry = std::make_unique<wxTextEntryDialog>(DialogOwner(parent), \"Name:\");"
  "" 0)
box_case(progress_owned_on_the_next_line
  "    wxProgressDialog progress(\"Writing\", \"Please wait\", 100,\n        DialogOwner(parent), wxPD_APP_MODAL);"
  "" 0)
box_case(own_dialog_owned_on_the_next_line
  "    DiscoveryDialog discovery(\n        DialogOwner(parent), address);"
  "" 0)
box_case(names_in_comments_and_casts
  "    // wxMessageBox(\"a box named in a comment\");\n    auto* box = dynamic_cast<wxMessageDialog*>(dialog);\n    if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) files->SetPath(path);"
  "" 0)

# Message boxes past ShowMessageBox.
box_case(box_called "    wxMessageBox(\"Saved.\", \"Sondrake\", wxOK, DialogOwner(parent));" "${box_sentence}" 3)
box_case(box_in_a_variable "    wxMessageDialog box(DialogOwner(parent), \"Saved.\");" "${box_sentence}" 3)
box_case(box_made_unique
  "    auto box = std::make_unique<wxMessageDialog>(DialogOwner(parent), \"Saved.\");" "${box_sentence}" 3)
box_case(box_as_a_temporary "    wxMessageDialog(DialogOwner(parent), \"Saved.\").ShowModal();" "${box_sentence}" 3)
box_case(rich_box_made_new "    auto* box = new wxRichMessageDialog(DialogOwner(parent), \"Saved.\");" "${box_sentence}" 3)

# Choosers and dialogs without DialogOwner.
box_case(chooser_owned_by_its_caller "    wxFileDialog chooser(parent, \"Open\");" "${owner_sentence}" 3)
box_case(chooser_as_a_temporary "    wxFileDialog(parent, \"Open\").ShowModal();" "${owner_sentence}" 3)
box_case(chooser_made_shared_without_parent
  "    auto chooser = std::make_shared<wxDirDialog>(nullptr, \"Folder\");" "${owner_sentence}" 3)
box_case(generic_chooser "    wxGenericFileDialog chooser(parent, \"Open\");" "${owner_sentence}" 3)
box_case(chooser_with_another_owner_on_the_next_line
  "    wxFileDialog chooser(\n        parent, \"Open\");" "${owner_sentence}" 3)
box_case(progress_owned_by_its_caller
  "    wxProgressDialog progress(\"Writing\", \"Please wait\", 100, parent);" "${owner_sentence}" 3)
box_case(progress_without_parent
  "    auto progress = std::make_unique<wxProgressDialog>(\"Writing\", \"Please wait\");" "${owner_sentence}" 3)
box_case(own_dialog_without_parent_on_the_next_line
  "    DiscoveryDialog discovery(\n        nullptr, address);" "${owner_sentence}" 3)
box_case(selector "    const wxString path = wxFileSelector(\"Open\");" "${owner_sentence}" 3)

finish_cases("message-box check cases")
