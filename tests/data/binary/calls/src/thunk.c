/* CreateProcessA declared without dllimport, so the linker reaches it
   through a thunk of its own; called from two places. */
typedef int BOOL;
#define API __stdcall
BOOL API CreateProcessA(const char *, char *, void *, void *, BOOL, unsigned long, void *, const char *, void *,
                        void *);

__attribute__((noinline)) int run1(char *c) { return CreateProcessA(0, c, 0, 0, 0, 0, 0, 0, 0, 0); }
__attribute__((noinline)) int run2(char *c) { return CreateProcessA(0, c + 1, 0, 0, 0, 0, 0, 0, 0, 0); }

int main(int argc, char **argv) {
  if (argc > 1) run1(argv[1]);
  if (argc > 2) run2(argv[1]);
  return 0;
}
