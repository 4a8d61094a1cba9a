// Test probe: appends N journal records to a vault's journal from one process, the way the note
// writer does (device from the environment, the real clock, the process-wide seq).
// Usage: journal_append_probe <vault> <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "journal/journal.hpp"
#include "journal/journal_entry.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: journal_append_probe <vault> <count>\n");
    return 2;
  }
  brisol::journal::Journal journal = brisol::journal::journal_open(argv[1]);
  const long count = std::strtol(argv[2], nullptr, 10);
  for (long i = 1; i <= count; ++i) {
    brisol::journal::JournalEntry e;
    e.actor = "agent:probe";
    e.via = "cli";
    e.op = brisol::journal::JournalOp::AppendBody;
    e.id = "task_0000000001";
    e.path = "tasks/probe.md";
    e.new_value = "line " + std::to_string(i) + " " + std::string(200, 'x');
    if (auto done = brisol::journal::append_journal_record(journal, brisol::journal::build_journal_record(e));
        !done) {
      std::fprintf(stderr, "%s\n", done.error().message().c_str());
      return 1;
    }
  }
  return 0;
}
