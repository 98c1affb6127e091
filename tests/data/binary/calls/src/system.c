/* libc system() once, or four times with -DMORE. */
#include <stdlib.h>

__attribute__((noinline)) int first(const char *c) { return system(c); }
#ifdef MORE
__attribute__((noinline)) int second(const char *c) { return system(c); }
__attribute__((noinline)) int third(const char *c) { return system(c); }
__attribute__((noinline)) int fourth(const char *c) { return system(c); }
#endif

int main(int argc, char **argv) {
  int r = argc > 1 ? first(argv[1]) : 0;
#ifdef MORE
  if (argc > 2) r += second(argv[2]);
  if (argc > 3) r += third(argv[3]);
  if (argc > 4) r += fourth(argv[4]);
#endif
  return r;
}
