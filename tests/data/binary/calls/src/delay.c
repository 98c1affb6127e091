/* ShellExecuteA twice from shell32.dll, loaded on its first call through
   the delay-load table, and GetProcAddress of "WriteProcessMemory" from a
   delay-loaded kernel32 stand-in. Declared by hand: no Windows headers. */
typedef void *HANDLE;
#define IMPORT __declspec(dllimport)
#define API __stdcall

IMPORT HANDLE API ShellExecuteA(HANDLE, const char *, const char *, const char *, const char *, int);

__attribute__((noinline)) HANDLE open1(const char *f) { return ShellExecuteA(0, "open", f, 0, 0, 1); }
__attribute__((noinline)) HANDLE open2(const char *f) { return ShellExecuteA(0, "edit", f, 0, 0, 1); }

int main(int argc, char **argv) {
  if (argc > 1) open1(argv[1]);
  if (argc > 2) open2(argv[2]);
  return 0;
}

/* The loader helper the delay-load thunks call; the fixture is never run,
   so a stand-in serves. */
void *__delayLoadHelper2(const void *descriptor, void **slot) { return *slot; }
