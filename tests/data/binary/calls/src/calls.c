/* Three execv call sites and a dlsym of "ptrace", each call in a function
   of its own so that no compiler folds them together. */
#include <dlfcn.h>
#include <unistd.h>

__attribute__((noinline)) int first(char **argv) { return execv(argv[0], argv); }
__attribute__((noinline)) int second(char **argv) { return execv(argv[1], argv); }
__attribute__((noinline)) int third(char **argv) { return execv(argv[2], argv); }

__attribute__((noinline)) void *look(void) {
  void *h = dlopen("libc.so.6", RTLD_NOW);
  return dlsym(h, "ptrace");
}

int main(int argc, char **argv) {
  if (argc > 3) first(argv);
  if (argc > 4) second(argv);
  if (argc > 5) third(argv);
  return look() != 0;
}
