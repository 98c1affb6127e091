/* Two execv calls and dlsym(h, "ptrace") with the handle h a parameter,
   each in a function of its own. At -O2 each function ends by jumping to
   the import (a tail call); in i386 code the handle is pushed from the
   stack; code linked at a fixed address loads the name as an immediate. */
#include <dlfcn.h>
#include <unistd.h>

__attribute__((noinline)) int first(char **v) { return execv(v[0], v); }
__attribute__((noinline)) int second(char **v) { return execv(v[1], v); }
__attribute__((noinline)) void *look(void *h) { return dlsym(h, "ptrace"); }

int main(int n, char **v) {
  if (n > 2) first(v);
  if (n > 3) second(v);
  return look(dlopen("libc.so.6", RTLD_NOW)) != 0;
}
