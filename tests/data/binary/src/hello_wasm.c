/* A WebAssembly module with no imports. */
int add(int a, int b) { return a + b; }
