/* A program whose imports carry fetch, exec, code-inject, permission and
   decode-run. */
#define _GNU_SOURCE
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

void *curl_easy_init(void);
int curl_easy_perform(void *);

int main(int argc, char **argv) {
  void *c = curl_easy_init();
  curl_easy_perform(c);
  chmod(argv[0], 0755);
  ptrace(PTRACE_TRACEME, 0, 0, 0);
  if (argc > 4) memfd_create("x", 0);
  if (argc > 5) execve(argv[1], argv + 1, 0);
  return 0;
}
