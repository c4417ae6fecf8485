# The message-box check must fail on each way a box or a chooser can be
# made past qel::ShowMessageBox and qel::DialogOwner, and pass what is made
# through them however it is written. Run by CTest as
#   cmake -DSOURCE_ROOT=<checkout> -DWORK=<folder> -P CheckMessageBoxesCasesTest.cmake
#
# Each case writes one source file of a few lines and runs the check
# (cmake/CheckMessageBoxes.cmake) on the program's sources with that file
# beside them: the sources as written pass, and a case that must fail fails
# with the sentence of its kind and with its own file and line as the only
# place named.

cmake_minimum_required(VERSION 3.25)

set(failures 0)
set(box_sentence "message boxes shown without qel::ShowMessageBox")
set(owner_sentence "choosers and entry dialogs whose parent does not come from qel::DialogOwner")

# name: the case; source: the file's text (the case's code starts on line
# 3); expected: the sentence the check must print, or empty when it must
# pass; line: the line it must name.
function(run_case name source expected line)
  if(source STREQUAL "")
    set(extra "")
  else()
    set(copy "${WORK}/${name}.cpp")
    file(WRITE "${copy}" "#include \"GUI/DialogOwner.hpp\"\nvoid Case(wxWindow* parent) {\n${source}\n}\n")
    set(extra "-DEXTRA=${copy}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_ROOT=${SOURCE_ROOT} ${extra} -P ${SOURCE_ROOT}/cmake/CheckMessageBoxes.cmake
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  set(problem "")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0)
      set(problem "the check failed")
    endif()
  else()
    string(FIND "${output}" "${expected}" at)
    string(REGEX MATCHALL "[^ \n]+:[0-9]+: " places "${output}")
    if(result EQUAL 0)
      set(problem "the check passed")
    elseif(at EQUAL -1)
      set(problem "the check failed without saying \"${expected}\"")
    elseif(NOT places MATCHES "^[^;]*/${name}\\.cpp:${line}: $")
      set(problem "the check named other places than ${name}.cpp:${line}")
    endif()
  endif()
  if(problem)
    message("${name}: ${problem}; it said:\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message(STATUS "${name}: as expected")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# What passes.
run_case(as_written "" "" 0)
run_case(chooser_owner_on_the_next_line
  "    wxFileDialog chooser(\n        qel::DialogOwner(parent), \"Open\", wxEmptyString, wxEmptyString, \"*.sdx\");"
  "" 0)
run_case(entry_made_whole_and_owned
  "    auto entry = std::make_unique<wxTextEntryDialog>(DialogOwner(parent), \"Name:\");"
  "" 0)
run_case(progress_owned_on_the_next_line
  "    wxProgressDialog progress(\"Writing\", \"Please wait\", 100,\n        DialogOwner(parent), wxPD_APP_MODAL);"
  "" 0)
run_case(own_dialog_owned_on_the_next_line
  "    DiscoveryDialog discovery(\n        DialogOwner(parent), address);"
  "" 0)
run_case(names_in_comments_and_casts
  "    // wxMessageBox(\"a box named in a comment\");\n    auto* box = dynamic_cast<wxMessageDialog*>(dialog);\n    if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) files->SetPath(path);"
  "" 0)

# Message boxes past ShowMessageBox.
run_case(box_called "    wxMessageBox(\"Saved.\", \"Sondrake\", wxOK, DialogOwner(parent));" "${box_sentence}" 3)
run_case(box_in_a_variable "    wxMessageDialog box(DialogOwner(parent), \"Saved.\");" "${box_sentence}" 3)
run_case(box_made_unique
  "    auto box = std::make_unique<wxMessageDialog>(DialogOwner(parent), \"Saved.\");" "${box_sentence}" 3)
run_case(box_as_a_temporary "    wxMessageDialog(DialogOwner(parent), \"Saved.\").ShowModal();" "${box_sentence}" 3)
run_case(rich_box_made_new "    auto* box = new wxRichMessageDialog(DialogOwner(parent), \"Saved.\");" "${box_sentence}" 3)

# Choosers and dialogs without DialogOwner.
run_case(chooser_owned_by_its_caller "    wxFileDialog chooser(parent, \"Open\");" "${owner_sentence}" 3)
run_case(chooser_as_a_temporary "    wxFileDialog(parent, \"Open\").ShowModal();" "${owner_sentence}" 3)
run_case(chooser_made_shared_without_parent
  "    auto chooser = std::make_shared<wxDirDialog>(nullptr, \"Folder\");" "${owner_sentence}" 3)
run_case(generic_chooser "    wxGenericFileDialog chooser(parent, \"Open\");" "${owner_sentence}" 3)
run_case(chooser_with_another_owner_on_the_next_line
  "    wxFileDialog chooser(\n        parent, \"Open\");" "${owner_sentence}" 3)
run_case(progress_owned_by_its_caller
  "    wxProgressDialog progress(\"Writing\", \"Please wait\", 100, parent);" "${owner_sentence}" 3)
run_case(progress_without_parent
  "    auto progress = std::make_unique<wxProgressDialog>(\"Writing\", \"Please wait\");" "${owner_sentence}" 3)
run_case(own_dialog_without_parent_on_the_next_line
  "    DiscoveryDialog discovery(\n        nullptr, address);" "${owner_sentence}" 3)
run_case(selector "    const wxString path = wxFileSelector(\"Open\");" "${owner_sentence}" 3)

if(failures GREATER 0)
  message(FATAL_ERROR "message-box check cases: ${failures} failed")
endif()
