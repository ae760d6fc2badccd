// A Windows named pipe's server for the tests under wine: `pipe_server NAME FILE` makes the
// pipe \\.\pipe\NAME, says "ready" on standard output, takes one client and keeps all it
// writes in FILE, then says "done".
#include <cstdio>
#include <string>
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) return 2;
    const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   0, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    std::string got;
    char block[1 << 16];
    DWORD count;
    while (ReadFile(pipe, block, sizeof block, &count, nullptr) && count > 0)
        got.append(block, count);
    // The client's close ends the reads (ERROR_BROKEN_PIPE); any other end is a failure.
    if (GetLastError() != ERROR_BROKEN_PIPE) return 1;
    FILE *out = _wfopen(argv[2], L"wb");
    if (!out || std::fwrite(got.data(), 1, got.size(), out) != got.size() || std::fclose(out))
        return 1;
    std::printf("done\n");
    return 0;
}
