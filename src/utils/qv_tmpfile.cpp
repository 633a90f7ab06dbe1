#include "utils/utils.h"

#include <fcntl.h>   // open, O_TMPFILE
#include <unistd.h>  // unlink

#include <cstdlib>  // mkostemp

int qv_tmpfile() {
    const int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd != -1) {
        return fd;
    }
    // Some file systems refuse O_TMPFILE: a named file, unlinked at once.
    char name[] = "/tmp/ostrel-XXXXXX";
    const int named = mkostemp(name, O_CLOEXEC);
    if (named != -1) {
        unlink(name);
    }
    return named;
}
