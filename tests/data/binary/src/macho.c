/* Built as Mach-O objects for x86-64 and arm64 and joined into a fat file.
   No system headers: there is no macOS SDK here. */
int execv(const char *path, char *const argv[]);
int system(const char *command);

int main(int argc, char **argv) {
  if (argc > 1) execv(argv[1], argv + 1);
  return system("true");
}
