# The library that makes the tool's input reads fail, for the read-error tests (Linux only):
# built with the tests, and by a Linux cross build for its own machine, for the tests under qemu.
add_library(read_fault MODULE ${CMAKE_CURRENT_LIST_DIR}/read_fault.cpp)
# Plain code even in a sanitizer build: it is loaded ahead of everything else.
set_property(TARGET read_fault PROPERTY COMPILE_OPTIONS -Wall -Wextra)
set_property(TARGET read_fault PROPERTY LINK_OPTIONS "")
