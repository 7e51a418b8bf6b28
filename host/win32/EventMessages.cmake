# Writes the message file of the service's events (MC_FILE) from the one list
# of event IDs and their words (WORDS_FILE, host/EventWords.h), for windmc:
# one message per ID, its words followed by ": %1" where the entry carries a
# detail. The entries that the service framework writes without one
# (NO_DETAIL, IDs separated by ",") have the words alone, since the Event
# Viewer would show a bare "%1" there. Severity and facility stay 0, so each
# message ID is the event ID itself, as ReportEventW is given it.
# cmake -DWORDS_FILE=... -DMC_FILE=... -DNO_DETAIL=103,104 -P EventMessages.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" NO_DETAIL "${NO_DETAIL}")
# The list's lines end in the macro's backslashes, so the entries are matched
# in the whole text, never read as lines.
file(READ "${WORDS_FILE}" source)
string(REGEX MATCHALL "X\\([0-9]+, \"[^\"]*\"\\)" lines "${source}")
set(text "; Made from host/EventWords.h by host/win32/EventMessages.cmake.\nMessageIdTypedef=DWORD\nLanguageNames=(English=0x409:MSG00409)\n")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "X\\(([0-9]+), \"([^\"]*)\"\\)" "\\1" id "${line}")
  string(REGEX REPLACE "X\\(([0-9]+), \"([^\"]*)\"\\)" "\\2" words "${line}")
  if(id IN_LIST NO_DETAIL)
    set(message "${words}")
  else()
    set(message "${words}: %1")
  endif()
  string(APPEND text "\nMessageId=${id}\nLanguage=English\n${message}\n.\n")
endforeach()
list(LENGTH lines count)
if(count EQUAL 0)
  message(FATAL_ERROR "no events in ${WORDS_FILE}")
endif()
file(WRITE "${MC_FILE}" "${text}")
