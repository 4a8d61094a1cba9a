// Entry point of migrate_s1: gives a vault whose notes were written before its journal a
// starting point (notes/vault_migration.hpp), as the rank run asks for.
//
//     migrate_s1 VAULT
//
// Prints "skipped (unreadable): <path>" for every note whose frontmatter does not read, then
// "migrated N notes (M already in the journal)". Exit status: 0 done, 1 the vault cannot be read
// or the journal cannot be written, 2 usage.
#include <iostream>
#include <string>
#include <vector>

#include "notes/vault_migration.hpp"
#include "platform/path_text.hpp"
#include "platform/process_start.hpp"

int main(int argc, char** argv) {
  brisol::platform::prepare_process();
  const std::vector<std::string> args = brisol::platform::command_line_arguments(argc, argv);
  if (args.size() != 2 || args[1].starts_with("-")) {
    std::cerr << "usage: scripts/migrate_s1 VAULT\n";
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
