# The message-box check, run by CTest as
#   cmake -DSOURCE_ROOT=<checkout> -P CheckMessageBoxes.cmake
#
# Every message box of the program is shown through qel::ShowMessageBox
# (src/GUI/MessageBox.*), which gives a box without a caption the program's
# name. The check fails, naming file and line, when any other file under
# src/ calls the toolkit's boxes itself (wxMessageBox, or a message dialog
# class made directly), since such a call may show a box without a title.
#
# Every box, chooser and small question dialog is owned by the window the
# user is working in, as qel::DialogOwner (src/GUI/DialogOwner.*) decides:
# the check also fails where a toolkit chooser or entry dialog is made with
# a parent that does not come from DialogOwner on the same line, where a
# dialog of the program's own is made without a parent, or where one of the
# toolkit's convenience functions (wxFileSelector, wxGetTextFromUser, ...)
# would pick a parent of its own.

cmake_minimum_required(VERSION 3.25)

# The report line for the current line of the current file: its path, its
# number and its text as written (the placeholders below put back).
macro(where out)
  file(RELATIVE_PATH relative "${SOURCE_ROOT}" "${file}")
  string(STRIP "${line}" ${out})
  foreach(pair IN ITEMS "<semicolon>|\\;" "<open>|[" "<close>|]" "<backslash>|\\\\")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 placeholder)
    list(GET pair 1 character)
    string(REPLACE "${placeholder}" "${character}" ${out} "${${out}}")
  endforeach()
  set(${out} "  ${relative}:${number}: ${${out}}\n")
endmacro()

set(allowed "${SOURCE_ROOT}/src/GUI/MessageBox.cpp")
file(GLOB_RECURSE files "${SOURCE_ROOT}/src/*.cpp" "${SOURCE_ROOT}/src/*.hpp" "${SOURCE_ROOT}/src/*.h")
set(found "")
set(unowned "")
set(looked 0)
foreach(file IN LISTS files)
  if(file STREQUAL allowed)
    continue()
  endif()
  math(EXPR looked "${looked} + 1")
  # Read as text and split at line ends: characters CMake's lists treat
  # specially are set aside first, so that line numbers stay true.
  file(READ "${file}" content)
  string(REPLACE ";" "<semicolon>" content "${content}")
  string(REPLACE "[" "<open>" content "${content}")
  string(REPLACE "]" "<close>" content "${content}")
  string(REPLACE "\\" "<backslash>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    # A comment that names the call is no call.
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "(^|[^A-Za-z0-9_])(wxMessageBox|wxMessageDialog|wxRichMessageDialog|wxGenericMessageDialog)[ \t]*[({]"
       OR code MATCHES "(^|[^A-Za-z0-9_])(wxMessageDialog|wxRichMessageDialog|wxGenericMessageDialog)[ \t]+[A-Za-z_]")
      where(shown)
      string(APPEND found "${shown}")
    endif()
    set(chooser "wxFileDialog|wxDirDialog|wxTextEntryDialog|wxPasswordEntryDialog|wxNumberEntryDialog|wxSingleChoiceDialog|wxMultiChoiceDialog|wxColourDialog|wxFontDialog")
    set(selector "wxFileSelector|wxFileSelectorEx|wxLoadFileSelector|wxSaveFileSelector|wxDirSelector|wxGetTextFromUser|wxGetPasswordFromUser|wxGetNumberFromUser|wxGetSingleChoice|wxGetSingleChoiceIndex|wxGetSelectedChoices|wxGetColourFromUser|wxGetFontFromUser")
    if((code MATCHES "(^|[^A-Za-z0-9_])(${chooser})[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[({]"
        OR code MATCHES "(^|[^A-Za-z0-9_])new[ \t]+(${chooser})[ \t]*[({]")
       AND NOT code MATCHES "[({][ \t]*DialogOwner[ \t]*\\(")
      where(shown)
      string(APPEND unowned "${shown}")
    endif()
    # A dialog of the program's own, or the toolkit's base, made without a
    # parent: the toolkit would pick the owner itself when it shows.
    if(code MATCHES "(^|[^A-Za-z0-9_])[A-Za-z]*Dialog[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[({][ \t]*(nullptr|NULL)[ \t]*[,)}]"
       OR code MATCHES "(^|[^A-Za-z0-9_])(new[ \t]+[A-Za-z]*Dialog|wxDialog)[ \t]*[({][ \t]*(nullptr|NULL)[ \t]*[,)}]")
      where(shown)
      string(APPEND unowned "${shown}")
    endif()
    if(code MATCHES "(^|[^A-Za-z0-9_])(${selector})[ \t]*\\(")
      where(shown)
      string(APPEND unowned "${shown}")
    endif()
  endforeach()
endforeach()
if(looked LESS 100)
  message(FATAL_ERROR "the check looked at ${looked} files under ${SOURCE_ROOT}/src: not the program's sources")
endif()
if(NOT found STREQUAL "")
  message(FATAL_ERROR "message boxes shown without qel::ShowMessageBox (src/GUI/MessageBox.hpp), "
                      "which gives a box without a caption the program's name:\n${found}")
endif()
if(NOT unowned STREQUAL "")
  message(FATAL_ERROR "choosers and entry dialogs whose parent does not come from qel::DialogOwner "
                      "(src/GUI/DialogOwner.hpp), which picks the window the user is working in:\n${unowned}")
endif()
message(STATUS "message boxes: ${looked} files, every box through qel::ShowMessageBox, every chooser owned "
               "through qel::DialogOwner")
