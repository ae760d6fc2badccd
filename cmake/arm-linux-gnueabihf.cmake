# Cross-builds pcmlist for 32-bit Arm Linux, hard float (Debian's armhf)
# with Debian's g++-arm-linux-gnueabihf; the tests run it under qemu-arm-static.
set(PCMLIST_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
