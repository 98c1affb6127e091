#include <stdlib.h>
#include <string.h>

int run(const char *cmd) {
    if (strcmp(cmd, "list") == 0) return list_items();
    if (strcmp(cmd, "shell") == 0) return system(getenv("SHELL"));
    if (strcmp(cmd, "quit") == 0) exit(0);
    return -1;
}
