# Cross-builds pcmlist for 32-bit x86 Linux (Debian's i386)
# with Debian's g++-i686-linux-gnu; the tests run it under qemu-i386-static.
set(PCMLIST_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
