# Cross-builds pcmlist for 64-bit Arm Linux (Debian's arm64)
# with Debian's g++-aarch64-linux-gnu; the tests run it under qemu-aarch64-static.
set(PCMLIST_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
