/* A WebAssembly module importing a host fetch, process start, folder
   listing and machine name, and a clock. */
__attribute__((import_module("env"), import_name("fetch"))) int host_fetch(const char *url);
__attribute__((import_module("env"), import_name("proc_exec"))) int host_exec(const char *cmd);
__attribute__((import_module("wasi_snapshot_preview1"), import_name("fd_readdir"))) int host_readdir(int fd);
__attribute__((import_module("env"), import_name("gethostname"))) int host_name(char *buf);
__attribute__((import_module("env"), import_name("now"))) int host_now(void);

int run(const char *url, char *buf) {
  return host_fetch(url) + host_exec(url) + host_readdir(3) + host_name(buf) + host_now();
}
