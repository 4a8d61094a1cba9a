// Forwarded-mail records as the service sends them in a /mail-pull reply, for tests: a claim of
// CS 101 with every member present, the usual "Lab 3" and unplaceable-change claims, and a
// message from "Prof X <x@uni.edu>".
#pragma once

#include <string>
#include <utility>

#include "text/json_value.hpp"

namespace brisol::testing {

// A claim of `kind` for "CS 101"; `extra` replaces members.
inline JsonValue mail_claim(const std::string& kind, const JsonValue& extra) {
  JsonValue c = {{"kind", kind},      {"course", "CS 101"},   {"target", nullptr},
                 {"field", nullptr},  {"value", nullptr},     {"item", nullptr},
                 {"topic", nullptr},  {"evidence", "ev"},     {"why", "why"},
                 {"confidence", 0.9}, {"source", "template"}, {"resolution", nullptr}};
  for (const auto& [key, value] : extra.items()) c[key] = value;
  return c;
}

// The new item "Lab 3" of CS 101, due the week after 2026-03-04.
inline JsonValue lab3_claim() {
  return mail_claim("new_item", {{"item",
                                  {{"title", "Lab 3"},
                                   {"due", "2026-03-11"},
                                   {"item_kind", "task"},
                                   {"effort_hours", 1},
                                   {"importance", 2}}},
                                 {"evidence", "Lab 3 is due next Wednesday"}});
}

// A due change of CS 101 whose target names no note.
inline JsonValue unplaced_change_claim() {
  return mail_claim("change",
                    {{"target", "the report"}, {"field", "due"}, {"value", "2026-03-12"}});
}

// An aligned message dated 2026-03-03 14:05 UTC.
inline JsonValue mail_message(const std::string& uid, const std::string& phase, JsonValue claims) {
  return {{"uid", uid},
          {"authenticity", "aligned"},
          {"phase", phase},
          {"ordering_date", "2026-03-03T14:05:00Z"},
          {"message_date", "2026-03-03T14:05:00Z"},
          {"sender_name", "Prof X"},
          {"sender_addr", "x@uni.edu"},
          {"claims", std::move(claims)}};
}

}  // namespace brisol::testing
