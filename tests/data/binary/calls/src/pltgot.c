/* Two execv calls, one execve and one chmod (four with -DMORE), with the
   address of each also taken in code: the linker then reaches them through
   8-byte .plt.got entries instead of .plt. */
#include <sys/stat.h>
#include <unistd.h>

void *volatile seen;
__attribute__((noinline)) void keep(void *p) { seen = p; }
__attribute__((noinline)) int a(char **v) { return execv(v[0], v); }
__attribute__((noinline)) int b(char **v) { return execv(v[1], v); }
__attribute__((noinline)) int c(char **v) { return execve(v[2], v, 0); }
__attribute__((noinline)) int d(char **v) { return chmod(v[3], 0755); }
#ifdef MORE
__attribute__((noinline)) int d2(char **v) { return chmod(v[4], 0700); }
__attribute__((noinline)) int d3(char **v) { return chmod(v[5], 0750); }
__attribute__((noinline)) int d4(char **v) { return chmod(v[6], 0711); }
#endif

int main(int n, char **v) {
  keep((void *)execv);
  keep((void *)execve);
  keep((void *)chmod);
  if (n > 1) a(v);
  if (n > 2) b(v);
  if (n > 3) c(v);
  if (n > 4) d(v);
#ifdef MORE
  if (n > 5) d2(v);
  if (n > 6) d3(v);
  if (n > 7) d4(v);
#endif
  return 0;
}
