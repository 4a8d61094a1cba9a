// Entry point of migrate_s1: gives a vault whose notes were written before its journal a
// starting point (notes/vault_migration.hpp), as the rank run asks for.
//
//     migrate_s1 VAULT
//
// Prints "skipped (unreadable): <path>" for every note whose frontmatter does not read, then
// "migrated N notes (M already in the journal)". Exit status: 0 done, 1 the vault cannot be read
// or the journal cannot be written, 2 usage. --help prints what it does, exit 0.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "notes/vault_migration.hpp"
#include "platform/path_text.hpp"
#include "platform/process_start.hpp"

namespace {

constexpr std::string_view kUsage = "usage: scripts/migrate_s1 VAULT\n";

constexpr std::string_view kHelp =
    "\n"
    "Gives a vault whose notes were written before its journal a starting point, as the rank\n"
    "run's \"unmigrated\" asks: for every note of the note folders that the journal holds no\n"
    "create record for, one create record by system:migration with the note's whole frontmatter.\n"
    "Notes the journal already holds are left alone, so a second run records nothing. Run it\n"
    "once, after the vault's first rank.\n"
    "\n"
    "Prints \"skipped (unreadable): <path>\" for every note whose frontmatter does not read, then\n"
    "\"migrated N notes (M already in the journal)\". Exit status: 0 done, 1 the vault cannot be\n"
    "read or the journal cannot be written, 2 a wrong command line.\n"
    "\n"
    "The user's guide (docs/guide.md in the source, guide.md beside brisol-engine.exe in the\n"
    "Windows download) walks through it in \"Starting your own vault\".\n";

}  // namespace

int main(int argc, char** argv) {
  brisol::platform::prepare_process();
  const std::vector<std::string> args = brisol::platform::command_line_arguments(argc, argv);
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    std::cout << kUsage << kHelp;
    return 0;
  }
  if (args.size() != 2 || args[1].starts_with("-")) {
    std::cerr << kUsage;
    return 2;
  }
  const auto report = brisol::notes::migrate_vault(brisol::platform::path_from_utf8(args[1]));
  for (const std::string& rel : report.skipped)
    std::cout << "skipped (unreadable): " << rel << "\n";
  std::cout.flush();
  if (report.error) {
    std::cerr << "migrate_s1: " << *report.error << "\n";
    return 1;
  }
  std::cout << "migrated " << report.recorded << " notes (" << report.present
            << " already in the journal)\n";
  return 0;
}
