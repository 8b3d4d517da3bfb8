# Writes desk's manual page (section 1) from its own help text, so that the
# page lists exactly the commands the built desk has.
# cmake -DDESK=PATH -DVERSION=X -DOUT=FILE -P desk-manpage.cmake
execute_process(COMMAND ${DESK} help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DESK} help failed: ${rc}")
endif()

# troff: a backslash is \e, a hyphen in an option \-, and a line may not start
# with a control character.
function(roff_escape text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The help is a first line, the usage lines (each indented two spaces, their
# continuations deeper), and last where the machine folder is.
string(FIND "${help}" "\n" first)
math(EXPR first "${first} + 1")
string(SUBSTRING "${help}" ${first} -1 body)
string(FIND "${body}" "\nThe machine folder" split)
if(split EQUAL -1)
  message(FATAL_ERROR "desk help does not say where the machine folder is")
endif()
string(SUBSTRING "${body}" 0 ${split} commands)
math(EXPR split "${split} + 1")
string(SUBSTRING "${body}" ${split} -1 folder)
string(REGEX REPLACE "(^|\n)  " "\\1" commands "${commands}")
string(STRIP "${folder}" folder)
roff_escape("${commands}\n" commands)
roff_escape("${folder}" folder)

file(WRITE ${OUT} ".TH DESK 1 \"\" \"Kestrand ${VERSION}\" \"User Commands\"
.ad l
.SH NAME
desk \\- acts on a Kestrand machine folder from outside, as a person would
.SH SYNOPSIS
.B desk
.I COMMAND
\\&...
.SH DESCRIPTION
A machine folder holds a whole simulated computer on which the remote's
programs run: its settings, registry, drive C:, serial ports and run state.
.B desk
makes one, sets it up, and shows and drives what its programs do: windows,
dialogs, tray icons and menus, message boxes, keys and the journal.
.B desk machine create \\-\\-host
makes the user's own machine for this computer and says what is still needed.
.SH COMMANDS
.nf
${commands}.fi
.SH ENVIRONMENT
${folder}
.SH EXIT STATUS
0 on success, 1 when what a command acts on is missing, 2 for wrong usage.
")
