// kelt: reports the files in a folder or package that nothing explains.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::fputs("usage: kelt <path> [name]\n", stderr);
    return 2;
  }
  std::fputs("kelt: the plain run is not built yet\n", stderr);
  return 2;
}
