# What every Linux cross build shares: Debian's cross compiler for PCMLIST_CROSS_TRIPLE and the
# target's libraries under /usr/<triple>, where qemu-user also finds them (QEMU_LD_PREFIX).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${PCMLIST_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${PCMLIST_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
