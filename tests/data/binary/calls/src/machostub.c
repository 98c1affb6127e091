/* The stub library the Mach-O fixtures link against; the linker wants
   dyld_stub_binder (no leading underscore) for lazy binding. */
int execve(const char *path, char *const argv[], char *const envp[]) { return path != 0 && argv != envp; }
void *dlsym(void *handle, const char *name) { return handle ? (void *)name : 0; }
int stub_binder __asm__("dyld_stub_binder");
