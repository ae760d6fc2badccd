/* The chime as a C array: chime.txt, the table pcmlist made of chime.wav, converted into
   sound.inc and included below, written back out byte by byte; which gives the 40 sample
   bytes of chime.wav again. README.md ("Using the table in a program") has the command that
   builds it; any table of bytes converted the same way goes in as well. */
#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static const unsigned char sound[] = {
#include "sound.inc"
};

int main(void) {
#ifdef _WIN32
    /* Bytes as they are: in text mode 0x0a would go out as CR LF. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (fwrite(sound, 1, sizeof sound, stdout) != sizeof sound || fflush(stdout) != 0) return 1;
    return 0;
}
