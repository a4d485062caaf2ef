# Layering rules of the sources, checked on every test run:
# - the conversion core and the motion reading include no I/O or system header;
# - only src/platform/ may know which system it is built for;
# - only src/driver/messages.cpp holds non-ASCII text (the console texts and the converted mark).
file(GLOB_RECURSE sources "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp")
set(failures "")
foreach(path IN LISTS sources)
  file(RELATIVE_PATH rel "${SOURCE_DIR}" "${path}")
  file(READ "${path}" text)
  if(rel MATCHES "^src/(convert|motion)/" AND text MATCHES "#include <(cstdio|stdio.h|fstream|iostream|unistd.h|windows.h|fcntl.h)>")
    string(APPEND failures "${rel}: the conversion core must do no I/O\n")
  endif()
  if(NOT rel MATCHES "^src/platform/" AND text MATCHES "(_WIN32|<windows.h>|<unistd.h>)")
    string(APPEND failures "${rel}: system-specific code belongs in src/platform/\n")
  endif()
  if(NOT rel STREQUAL "src/driver/messages.cpp")
    # A byte of 0x80 or more: a hex digit 8 to f at a byte boundary of the dump, the bytes parted
    # by blanks first. A pattern that pairs the digits itself recurses once a pair and overflows
    # the stack of cmake on a large source.
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
    if(" ${bytes}" MATCHES " [89a-f]")
      string(APPEND failures "${rel}: non-ASCII text belongs in src/driver/messages.cpp\n")
    endif()
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
