/* Stands in for libcurl: the same two entry points, doing nothing. */
void *curl_easy_init(void) { return 0; }
int curl_easy_perform(void *c) { return c != 0; }
