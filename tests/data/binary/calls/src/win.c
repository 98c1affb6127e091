/* Three CreateProcessA call sites, URLDownloadToFileA reached through the
   linker's local thunk (declared without dllimport), and GetProcAddress of
   "WriteProcessMemory". Declared by hand: no Windows headers are needed. */
typedef void *HANDLE;
typedef int BOOL;
#define IMPORT __declspec(dllimport)
#define API __stdcall

IMPORT BOOL API CreateProcessA(const char *, char *, void *, void *, BOOL, unsigned long, void *, const char *,
                               void *, void *);
IMPORT HANDLE API LoadLibraryA(const char *);
IMPORT void *API GetProcAddress(HANDLE, const char *);
long API URLDownloadToFileA(void *, const char *, const char *, unsigned long, void *);

__attribute__((noinline)) int run1(char *c) { return CreateProcessA(0, c, 0, 0, 0, 0, 0, 0, 0, 0); }
__attribute__((noinline)) int run2(char *c) { return CreateProcessA(0, c + 1, 0, 0, 0, 0, 0, 0, 0, 0); }
__attribute__((noinline)) int run3(char *c) { return CreateProcessA(0, c + 2, 0, 0, 0, 0, 0, 0, 0, 0); }
__attribute__((noinline)) long get(const char *u) { return URLDownloadToFileA(0, u, "x", 0, 0); }
__attribute__((noinline)) void *look(void) {
  HANDLE k = LoadLibraryA("kernel32.dll");
  return GetProcAddress(k, "WriteProcessMemory");
}

int main(int argc, char **argv) {
  if (argc > 1) run1(argv[1]);
  if (argc > 2) run2(argv[1]);
  if (argc > 3) run3(argv[1]);
  if (argc > 4) get(argv[1]);
  return look() != 0;
}
