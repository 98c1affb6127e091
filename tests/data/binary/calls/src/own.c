/* A library that calls its own exported curl_easy_perform through its
   PLT (as any -fPIC library may, for its functions can be interposed) and
   a weakly imported execv: neither is an import that gives a power. */
extern int execv(const char *, char *const *) __attribute__((weak));

int curl_easy_perform(void *h) { return h != 0; }
int twice(void *h) { return curl_easy_perform(h) + curl_easy_perform((char *)h + 1); }
int run(char **v) { return execv ? execv(v[0], v) : 0; }
