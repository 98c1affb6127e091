/* A Windows program whose imports carry each power of the import table:
   fetch, exec, code-inject, permission, persistence and decode-run. */
#include <windows.h>
#include <bcrypt.h>
#include <urlmon.h>

int main(int argc, char **argv) {
  STARTUPINFOA si = {sizeof si};
  PROCESS_INFORMATION pi;
  HKEY key = 0;
  URLDownloadToFileA(0, argv[0], "x", 0, 0);
  if (argc > 3) CreateProcessA(0, argv[1], 0, 0, FALSE, 0, 0, 0, &si, &pi);
  if (argc > 4) WriteProcessMemory(GetCurrentProcess(), argv, argv[2], 4, 0);
  if (argc > 5) RegSetValueExA(key, "x", 0, REG_SZ, (const BYTE *)"y", 2);
  if (argc > 6) SetFileSecurityA(argv[1], DACL_SECURITY_INFORMATION, 0);
  if (argc > 7) BCryptDecrypt(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return 0;
}
