# Every compiler flag of the project in one place.
add_library(kestrune_warnings INTERFACE)
if(MSVC)
  target_compile_options(kestrune_warnings INTERFACE /W4 /permissive- /utf-8)
else()
  target_compile_options(kestrune_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wdouble-promotion -Wformat=2)
endif()
