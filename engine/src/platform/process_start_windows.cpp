// Windows start-up: arguments from the wide command line (the narrow one is in the ANSI code page
// and loses what it cannot show), standard streams in binary mode (text mode would turn every
// "\n" into "\r\n" and the outputs would differ from Linux), a console told that the bytes are
// UTF-8, and the zone database read from the tzdata folder beside the exe.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <date/tz.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/process_start.hpp"
#include "platform/windows_text.hpp"

namespace brisol::platform {
namespace {

// The folder of the running exe as the zone reader opens it: its short (8.3) form when the long
// one is not ASCII, because that reader opens its files through the narrow C library. Messages
// name the long form (platform/zone_rules).
std::string exe_folder() {
  std::wstring path = running_exe_folder();
  bool ascii = true;
  for (wchar_t c : path) ascii = ascii && c < 0x80;
  if (!ascii) {
    std::wstring shorter(path.size() + 1, L'\0');
    const DWORD n =
        GetShortPathNameW(path.c_str(), shorter.data(), static_cast<DWORD>(shorter.size()));
    if (n > 0 && n < shorter.size()) path = shorter.substr(0, n);
  }
  return narrow_utf16(path);
}

}  // namespace

void prepare_process() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  date::set_install(exe_folder() + "\\tzdata");
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(narrow_utf16(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace brisol::platform
