/* Usage: run the program under the tracer with
 *   LD_PRELOAD=./libtrace.so ./program
 * to log every call to malloc. */
#include <stdio.h>

void usage(void) {
    fputs("set LD_PRELOAD to load the tracer\n", stderr);
}
