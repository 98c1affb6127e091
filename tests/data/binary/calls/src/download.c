/* One download call site, or four with -DMORE: the same program rebuilt
   with more calls of a power it already had. */
int curl_easy_perform(void *handle);

__attribute__((noinline)) int get1(void *h) { return curl_easy_perform(h); }
#ifdef MORE
__attribute__((noinline)) int get2(void *h) { return curl_easy_perform(h); }
__attribute__((noinline)) int get3(void *h) { return curl_easy_perform(h); }
__attribute__((noinline)) int get4(void *h) { return curl_easy_perform(h); }
#endif

int main(int argc, char **argv) {
  int r = get1(argv);
#ifdef MORE
  if (argc > 2) r += get2(argv);
  if (argc > 3) r += get3(argv);
  if (argc > 4) r += get4(argv);
#endif
  return r + argc;
}
