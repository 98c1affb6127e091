#include <stdlib.h>
#include <unistd.h>

/* The test driver must not pass its own preload library on to the
   program under test. */
int run_child(char **argv) {
    unsetenv ("LD_PRELOAD");
    return execvp(argv[0], argv);
}
