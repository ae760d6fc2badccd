# The named pipe server the tests under wine write to, built beside pcmlist.exe.
add_executable(pipe_server ${CMAKE_CURRENT_LIST_DIR}/pipe_server.cpp)
target_link_options(pipe_server PRIVATE -municode)
