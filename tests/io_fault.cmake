# The library that makes the tool's reads and writes fail, for the fault tests (Linux only):
# built with the tests, and by a Linux cross build for its own machine, for the tests under qemu.
add_library(io_fault MODULE ${CMAKE_CURRENT_LIST_DIR}/io_fault.cpp)
# Plain code even in a sanitizer build: it is loaded ahead of everything else.
set_property(TARGET io_fault PROPERTY COMPILE_OPTIONS -Wall -Wextra)
set_property(TARGET io_fault PROPERTY LINK_OPTIONS "")
