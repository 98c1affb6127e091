/* A stand-in libcurl for linking: only the symbol matters. */
int curl_easy_perform(void *handle) { return handle != 0; }
