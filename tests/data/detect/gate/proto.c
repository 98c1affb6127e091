#include <string.h>

int parse(const char *buf) {
    if (memcmp(buf, "HTTP/1.1 ", 9) == 0) return parse_status(buf + 9);
    if (strncmp(buf, "ICY 200", 7) == 0) return parse_icy(buf);
    return -1;
}
