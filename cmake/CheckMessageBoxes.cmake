# The message-box check, run by CTest as
#   cmake -DSOURCE_ROOT=<checkout> [-DLEAST=<count>] -P CheckMessageBoxes.cmake
#
# Every message box of the program is shown through qel::ShowMessageBox
# (src/GUI/MessageBox.*), which gives a box without a caption the program's
# name. The check fails, naming file and line, when any other file under
# src/ calls the toolkit's boxes itself (wxMessageBox, or a message dialog
# class made in any way: a variable, new, make_unique/make_shared, a
# temporary), since such a call may show a box without a title.
#
# Every box, chooser and small question dialog is owned by the window the
# user is working in, as qel::DialogOwner (src/GUI/DialogOwner.*) decides:
# the check also fails where a toolkit chooser, entry or progress dialog is
# made (in any of those ways) with a parent that does not come from
# DialogOwner, where a dialog of the program's own is made without a parent,
# or where one of the toolkit's convenience functions (wxFileSelector,
# wxGetTextFromUser, ...) would pick a parent of its own. The arguments of
# a dialog made are read up to the end of its statement, however many lines
# they take.
#
# It looks at every source under SOURCE_ROOT/src and fails when it finds
# fewer than LEAST there (100 unless given), so that a wrong root is no
# pass. The check's own case test (tests/cmake/CheckMessageBoxesCasesTest.cmake)
# runs it on folders of a few files, one case each.

cmake_minimum_required(VERSION 3.25)

# The toolkit's message boxes: shown only by src/GUI/MessageBox.cpp.
set(boxes "wxMessageBox|wxMessageDialog|wxRichMessageDialog|wxGenericMessageDialog")
# The toolkit's dialogs whose first argument is their parent.
set(chooser "wxFileDialog|wxGenericFileDialog|wxDirDialog|wxGenericDirDialog|wxTextEntryDialog|wxPasswordEntryDialog|wxNumberEntryDialog|wxSingleChoiceDialog|wxMultiChoiceDialog|wxColourDialog|wxGenericColourDialog|wxFontDialog|wxGenericFontDialog|wxFindReplaceDialog|wxRearrangeDialog|wxCredentialEntryDialog")
# The progress dialogs, whose parent comes after their title, message and
# range.
set(progress "wxProgressDialog|wxGenericProgressDialog")
# The convenience functions that make a dialog and choose its parent.
set(selector "wxFileSelector|wxFileSelectorEx|wxLoadFileSelector|wxSaveFileSelector|wxDirSelector|wxGetTextFromUser|wxGetPasswordFromUser|wxGetNumberFromUser|wxGetSingleChoice|wxGetSingleChoiceIndex|wxGetSingleChoiceData|wxGetSelectedChoices|wxGetMultipleChoices|wxGetColourFromUser|wxGetFontFromUser")
# Lines of a statement read after the one that makes a dialog.
set(statement_lines 8)

# The report line for line `index` of the current file: its path, its number
# and its text as written (the placeholders below put back).
function(where index out)
  if(file MATCHES "^${SOURCE_ROOT}/")
    file(RELATIVE_PATH relative "${SOURCE_ROOT}" "${file}")
  else()
    set(relative "${file}")
  endif()
  list(GET lines ${index} text)
  string(STRIP "${text}" text)
  foreach(pair IN ITEMS "<semicolon>|\\;" "<open>|[" "<close>|]" "<backslash>|\\\\")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 placeholder)
    list(GET pair 1 character)
    string(REPLACE "${placeholder}" "${character}" text "${text}")
  endforeach()
  math(EXPR number "${index} + 1")
  set(${out} "  ${relative}:${number}: ${text}\n" PARENT_SCOPE)
endfunction()

# What follows a dialog made of one of the classes in `classes` on line
# `index`: the text after the bracket that opens its arguments, read on to
# the end of the statement (at most statement_lines more lines). Empty when
# the line makes no such dialog. A class named as a base (": public X") or
# in a cast (X*, X&) makes none.
function(arguments_after classes index out)
  list(GET code ${index} text)
  set(made "")
  set(prefix "(^|[^A-Za-z0-9_])(${classes})")
  # X(...), X{...}, new X(...), make_unique<X>(...): the bracket follows the
  # class (a template's closing bracket between them).
  if(text MATCHES "public[ \t]+(${classes})[ \t]*[({]")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  if(text MATCHES "${prefix}[ \t]*>?[ \t]*[({](.*)$")
    set(made "${CMAKE_MATCH_3}")
  # X name(...), X name{...}
  elseif(text MATCHES "${prefix}[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[({](.*)$")
    set(made "${CMAKE_MATCH_3}")
  else()
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  # The statement goes on until a line ends it.
  list(LENGTH code count)
  set(next ${index})
  set(read 0)
  while(NOT made MATCHES "<semicolon>" AND read LESS statement_lines)
    math(EXPR next "${next} + 1")
    math(EXPR read "${read} + 1")
    if(next GREATER_EQUAL count)
      break()
    endif()
    list(GET code ${next} more)
    string(APPEND made " ${more}")
  endwhile()
  # Never empty when a dialog is made: its arguments may be.
  set(${out} " ${made}" PARENT_SCOPE)
endfunction()

set(allowed "${SOURCE_ROOT}/src/GUI/MessageBox.cpp")
file(GLOB_RECURSE files "${SOURCE_ROOT}/src/*.cpp" "${SOURCE_ROOT}/src/*.hpp" "${SOURCE_ROOT}/src/*.h")
if(NOT DEFINED LEAST)
  set(LEAST 100)
endif()
set(found "")
set(unowned "")
set(looked 0)
set(owner "^[ \t]*(qel::)?DialogOwner[ \t]*\\(")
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
  # The code of each line: a comment that names a call is no call.
  set(code "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*$" "" line "${line}")
    # An empty line must stay an element of the list.
    list(APPEND code "${line} ")
  endforeach()
  set(index -1)
  foreach(text IN LISTS code)
    math(EXPR index "${index} + 1")
    if(NOT text MATCHES "(wx|Dialog)")
      continue()
    endif()
    set(report FALSE)
    # A message box of the toolkit, made or called.
    if(text MATCHES "(^|[^A-Za-z0-9_])(${boxes})[ \t]*>?[ \t]*[({]"
       OR text MATCHES "(^|[^A-Za-z0-9_])(${boxes})[ \t]+[A-Za-z_]")
      where(${index} shown)
      string(APPEND found "${shown}")
    endif()
    # Every dialog class named here ends in "Dialog".
    if(text MATCHES "Dialog")
      # A chooser or entry dialog whose first argument is not
      # DialogOwner(...).
      arguments_after("${chooser}" ${index} made)
      if(NOT made STREQUAL "" AND NOT made MATCHES "${owner}")
        set(report TRUE)
      endif()
      # A progress dialog without DialogOwner(...) among its arguments.
      arguments_after("${progress}" ${index} made)
      if(NOT made STREQUAL "" AND NOT made MATCHES "[^A-Za-z0-9_]DialogOwner[ \t]*\\(")
        set(report TRUE)
      endif()
      # A dialog of the program's own, or the toolkit's base, made without a
      # parent: the toolkit would pick the owner itself when it shows.
      arguments_after("[A-Za-z_][A-Za-z0-9_]*Dialog" ${index} made)
      if(made MATCHES "^[ \t]*(nullptr|NULL)[ \t]*[,)}]")
        set(report TRUE)
      endif()
    endif()
    if(text MATCHES "(^|[^A-Za-z0-9_])(${selector})[ \t]*\\(")
      set(report TRUE)
    endif()
    if(report)
      where(${index} shown)
      string(APPEND unowned "${shown}")
    endif()
  endforeach()
endforeach()
if(looked LESS LEAST)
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
