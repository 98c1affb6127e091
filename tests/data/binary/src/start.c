/* A static program with no C library: no dynamic symbol table at all. */
void _start(void) {
  __asm__ volatile("mov $60, %eax\n xor %edi, %edi\n syscall");
}
