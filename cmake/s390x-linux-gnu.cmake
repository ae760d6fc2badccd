# Cross-builds pcmlist for big-endian IBM Z Linux (Debian's s390x)
# with Debian's g++-s390x-linux-gnu; the tests run it under qemu-s390x-static.
set(PCMLIST_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
