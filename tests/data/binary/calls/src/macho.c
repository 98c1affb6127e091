/* execve call sites (three in the x86-64 build, five in the arm64 build)
   and a dlsym of "CreateRemoteThread". No system headers: there is no
   macOS SDK here, so the functions come from a stub library. */
int execve(const char *path, char *const argv[], char *const envp[]);
void *dlsym(void *handle, const char *name);

__attribute__((noinline)) int e1(char **a) { return execve(a[0], a, 0); }
__attribute__((noinline)) int e2(char **a) { return execve(a[1], a, 0); }
__attribute__((noinline)) int e3(char **a) { return execve(a[2], a, 0); }
#ifdef __aarch64__
__attribute__((noinline)) int e4(char **a) { return execve(a[3], a, 0); }
__attribute__((noinline)) int e5(char **a) { return execve(a[4], a, 0); }
#endif
__attribute__((noinline)) void *look(void) { return dlsym(0, "CreateRemoteThread"); }

int main(int argc, char **argv) {
  int r = 0;
  if (argc > 1) r += e1(argv);
  if (argc > 2) r += e2(argv);
  if (argc > 3) r += e3(argv);
#ifdef __aarch64__
  if (argc > 4) r += e4(argv);
  if (argc > 5) r += e5(argv);
#endif
  return r + (look() != 0);
}
