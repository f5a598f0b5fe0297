// Windows only, for the end-to-end tests under Wine: another program that
// holds the file FILE open for reading, sharing only its reading (with
// "alone", sharing nothing, as a run holds its lock file), for SECONDS
// seconds; it says "held" on standard output once it holds it.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 4) return 2;
  const bool alone = argc == 4 && std::wcscmp(argv[3], L"alone") == 0;
  const HANDLE file =
      ::CreateFileW(argv[1], GENERIC_READ, alone ? 0 : FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  ::Sleep(static_cast<DWORD>(std::wcstol(argv[2], nullptr, 10)) * 1000);
  ::CloseHandle(file);
  return 0;
}
