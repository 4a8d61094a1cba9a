/*
 * Turns the bytes of a calendar into logical lines, cuts out the lines of each event and reads
 * properties from them. The lines from unfold_ics_lines feed split_vevents, and each event's lines
 * feed build_event_properties, whose map serves the accessors. attendee_decline_state works on an
 * event's lines instead of the map. Values stay escaped in the map; property_text is the accessor
 * that unescapes. Names are upper-cased when stored but looked up as given, so callers pass upper
 * case.
 */
#include "ics/content_lines.hpp"

#include "text/text_forms.hpp"
#include "text/utf8.hpp"
#include "vault/note.hpp"

namespace brisol::ics {

namespace {

bool starts_with_blank(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// Position of the colon that ends the head: the first one outside double quotes, else the first.
std::size_t value_colon(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      return i;
    }
  }
  // Reached when no colon stands outside quotes, also after a quote that never closes. The result
  // is npos only if the line has no colon at all.
  return line.find(':');
}

// The head cut at semicolons outside double quotes.
std::vector<std::string_view> head_pieces(std::string_view head) {
  std::vector<std::string_view> pieces;
  bool quoted = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '"') {
      quoted = !quoted;
    } else if (head[i] == ';' && !quoted) {
      pieces.push_back(head.substr(from, i - from));
      from = i + 1;
    }
  }
  // The rest after the last cut is pushed even when empty, so the result has at least one piece
  // and parse_content_line can call front() on it.
  pieces.push_back(head.substr(from));
  return pieces;
}

// A static vector, so that property_values can return a reference that stays valid when the
// property is absent.
const std::vector<IcsProperty>& no_properties() {
  static const std::vector<IcsProperty> empty;
  return empty;
}

}  // namespace

std::vector<std::string> unfold_ics_lines(std::string_view bytes) {
  const std::string text = vault::normalize_newlines(bytes);
  std::vector<std::string> folded;
  std::size_t from = 0;
  // Runs once per LF and once more for the text after the last one. Empty input thus gives one
  // empty line, and "A\n" gives "A" and "".
  while (true) {
    const std::size_t lf = text.find('\n', from);
    const std::string_view line = std::string_view(text).substr(
        from, lf == std::string::npos ? std::string::npos : lf - from);
    // A blank at the start of the very first line has nothing to continue, so that line is kept
    // whole.
    if (starts_with_blank(line) && !folded.empty()) {
      folded.back().append(line.substr(1));
    } else {
      folded.emplace_back(line);
    }
    if (lf == std::string::npos) break;
    from = lf + 1;
  }
  // Decoding waits until the folds are joined: half a character at a line end would otherwise be
  // replaced as invalid.
  for (auto& line : folded) {
    if (!is_valid_utf8(line)) line = utf8_lossy(line);
  }
  return folded;
}

std::optional<IcsContentLine> parse_content_line(std::string_view line) {
  const std::size_t colon = value_colon(line);
  if (colon == std::string_view::npos) return std::nullopt;
  IcsContentLine out;
  out.value = std::string(line.substr(colon + 1));
  const auto pieces = head_pieces(line.substr(0, colon));
  out.name = ascii_upper(pieces.front());
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::size_t eq = pieces[i].find('=');
    // A parameter without "=" is dropped, and assignment through the map lets a later duplicate
    // win: "X;A=1;B;a=2:v" leaves only A with the value 2.
    if (eq == std::string_view::npos) continue;
    out.params[ascii_upper(pieces[i].substr(0, eq))] = std::string(pieces[i].substr(eq + 1));
  }
  return out;
}

std::string unescape_ics_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash as the last character has nothing to escape and is copied as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    switch (next) {
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
      case 'N':
        out.push_back('\n');
        break;
      case ',':
      case ';':
        out.push_back(next);
        break;
      default:
        out.push_back('\\');
        out.push_back(next);
        break;
    }
    // Skips the character after the backslash too, so an escaped backslash followed by n gives a
    // backslash and n, not a newline.
    ++i;
  }
  return out;
}

EventProperties build_event_properties(const std::vector<std::string>& lines) {
  EventProperties props;
  for (const auto& line : lines) {
    auto parsed = parse_content_line(line);
    if (!parsed) continue;
    // The name is only read as the key; parameters and value are moved out of the parsed line,
    // which is not used again.
    props[parsed->name].push_back({std::move(parsed->params), std::move(parsed->value)});
  }
  return props;
}

// The pointer leads into `props`, so it must not outlive the map. Null means the property is
// absent.
const IcsProperty* first_property(const EventProperties& props, std::string_view name) {
  const auto it = props.find(std::string(name));
  if (it == props.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

const std::vector<IcsProperty>& property_values(const EventProperties& props,
                                                std::string_view name) {
  const auto it = props.find(std::string(name));
  return it == props.end() ? no_properties() : it->second;
}

std::string property_text(const EventProperties& props, std::string_view name) {
  const IcsProperty* p = first_property(props, name);
  if (p == nullptr) return {};
  return trim_text(unescape_ics_text(p->value));
}

std::string event_summary(const EventProperties& props) {
  std::string title = property_text(props, "SUMMARY");
  return title.empty() ? std::string("(untitled)") : title;
}

bool property_equals(const EventProperties& props, std::string_view name, std::string_view word) {
  const IcsProperty* p = first_property(props, name);
  // Compares the raw value without unescaping it; an absent property equals nothing, so the result
  // is false.
  return p != nullptr && equals_ignore_ascii_case(trim_view(p->value), word);
}

std::vector<std::vector<std::string>> split_vevents(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> events;
  std::optional<std::vector<std::string>> open;
  std::size_t nested = 0;
  for (const auto& line : lines) {
    if (!open) {
      if (line == "BEGIN:VEVENT") {
        open.emplace();
        nested = 0;
      }
      continue;
    }
    // Inside a nested component only the depth is tracked, whatever the component names. An alarm
    // holding another component goes 1, 2, 1, 0, and the event's own lines resume after that.
    if (nested > 0) {
      if (line.starts_with("BEGIN:")) {
        ++nested;
      } else if (line.starts_with("END:")) {
        --nested;
      }
      continue;
    }
    if (line == "END:VEVENT") {
      events.push_back(std::move(*open));
      // Moving the lines out leaves the optional engaged, so it must be reset to look for the next
      // BEGIN:VEVENT.
      open.reset();
    } else if (line.starts_with("BEGIN:")) {
      nested = 1;
    } else {
      open->push_back(line);
    }
  }
  return events;
}

AttendeeDecline attendee_decline_state(const std::vector<std::string>& event_lines,
                                       const std::optional<std::string>& owner) {
  bool any_declined = false;
  for (const auto& line : event_lines) {
    const std::string upper = ascii_upper(line);
    // The name must end at the ninth character, so ATTENDEES does not count. The size is tested
    // before upper[8] is read.
    if (!upper.starts_with("ATTENDEE") || upper.size() <= 8 ||
        (upper[8] != ':' && upper[8] != ';')) {
      continue;
    }
    const std::string lower = ascii_lower(line);
    std::string_view params = lower;
    std::string_view address;
    if (const std::size_t at = lower.find("mailto:"); at != std::string::npos) {
      params = std::string_view(lower).substr(0, at);
      address = std::string_view(lower).substr(at + 7);
    } else if (const std::size_t colon = lower.find(':'); colon != std::string::npos) {
      params = std::string_view(lower).substr(0, colon);
      address = std::string_view(lower).substr(colon + 1);
    }
    if (params.find("partstat=declined") == std::string_view::npos) continue;
    any_declined = true;
    // A decline by someone else does not end the loop, since the owner's line may follow. The
    // address is lower-cased here, so `owner` must be too.
    if (owner && trim_view(address) == *owner) return AttendeeDecline::DeclinedByOwner;
  }
  if (!owner && any_declined) return AttendeeDecline::OwnerUnknown;
  return AttendeeDecline::NotDeclined;
}

}  // namespace brisol::ics
