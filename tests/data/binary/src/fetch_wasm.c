/* A WebAssembly module importing a host fetch and a clock. */
__attribute__((import_module("env"), import_name("fetch"))) int host_fetch(const char *url);
__attribute__((import_module("env"), import_name("now"))) int host_now(void);

int run(const char *url) { return host_fetch(url) + host_now(); }
