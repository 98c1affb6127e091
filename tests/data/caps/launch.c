#include <stdlib.h>

int main(void) {
    return system("/usr/bin/updater --quiet");
}
