# Layering rules of the sources, checked on every test run:
# - the conversion core and the motion reading include no I/O or system header;
# - only src/platform/ may know which system it is built for;
# - only src/driver/messages.cpp holds non-ASCII text (the console texts and the converted mark),
#   and src/report/report_texts.cpp (the texts of the report page).
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp")
set(failures "")
foreach(path IN LISTS sources)
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${path}")
  file(READ "${path}" text)
  if(rel MATCHES "^src/(convert|motion|report)/" AND text MATCHES "#include <(cstdio|stdio.h|fstream|iostream|unistd.h|windows.h|fcntl.h)>")
    string(APPEND failures "${rel}: the conversion core must do no I/O\n")
  endif()
  if(NOT rel MATCHES "^src/platform/" AND text MATCHES "(_WIN32|<windows.h>|<unistd.h>)")
    string(APPEND failures "${rel}: system-specific code belongs in src/platform/\n")
  endif()
  if(NOT rel STREQUAL "src/driver/messages.cpp" AND NOT rel STREQUAL "src/report/report_texts.cpp")
    # A byte of 0x80 or more, at a byte boundary of the hex dump. The bytes are cut apart first: a
    # pattern that repeats over a whole large file overflows the stack of CMake's regex engine.
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "(..)" "\\1," bytes "${hex}")
    if(bytes MATCHES "(^|,)[89a-f]")
      string(APPEND failures "${rel}: non-ASCII text belongs in src/driver/messages.cpp or src/report/report_texts.cpp\n")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
