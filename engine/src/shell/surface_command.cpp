/*
 * Turns the parsed surface options into one request for the console and prints the document it
 * builds. The view, date, clock and window are checked in that order, and the first bad one ends
 * the run through `fail`. The vault's zone is looked up once and serves both the default date and
 * the placing of a pinned clock. A pinned date and a pinned clock are independent: neither is
 * derived from the other.
 */
#include "shell/surface_command.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <charconv>
#include <ostream>

#include "commitments/week_template.hpp"
#include "console/surface_build.hpp"
#include "platform/platform.hpp"
#include "text/canonical_json.hpp"
#include "text/dates.hpp"
#include "text/text_forms.hpp"
#include "text/zone_time.hpp"
#include "vault/config.hpp"

namespace brisol::shell {

namespace {

namespace chr = std::chrono;

// The civil date-time of a --now text: minutes, seconds, or seconds with a fraction.
std::optional<CivilDateTime> read_pinned_civil(std::string_view text) {
  if (auto t = read_date_time_minutes(text)) return t;
  const auto dot = text.find('.');
  // Without a dot, `find` gives npos and the whole text goes to the seconds reader.
  auto t = read_date_time_seconds(text.substr(0, dot));
  if (!t || dot == std::string_view::npos) return t;
  const std::string_view digits = text.substr(dot + 1);
  // Nine digits reach a nanosecond; a longer fraction is refused, not rounded, and so is a bare
  // trailing dot.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  // Scales the digits to nanoseconds: "25" is multiplied by ten seven times, giving 250,000,000.
  for (std::size_t i = digits.size(); i < 9; ++i) value *= 10;
  t->time += chr::nanoseconds{value};
  return t;
}

}  // namespace

std::expected<chr::system_clock::time_point, std::string> parse_pinned_now(
    std::string_view text, const date::time_zone* zone) {
  const auto civil = read_pinned_civil(text);
  if (!civil) return std::unexpected("not a date and time (YYYY-MM-DDTHH:MM)");
  try {
    const auto local = civil->date_local();
    // The offset in force before a change: a skipped time lands after the gap by its length,
    // a repeated one on its first occurrence.
    const date::local_info info = zone_info(zone, date::floor<chr::seconds>(local));
    // Subtracts from `local`, not the floored seconds, so the fraction survives. In New York 02:30
    // in the spring gap, less the earlier offset of -5h, is 07:30 UTC, which reads there as 03:30.
    const auto sys = local.time_since_epoch() - info.first.offset;
    return chr::system_clock::time_point{chr::duration_cast<chr::system_clock::duration>(sys)};
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

int run_surface_command(const command::Surface& c, std::ostream& out, std::ostream& err) {
  auto fail = [&err](const std::string& message) {
    err << fmt::format("brisol-engine: {}\n", message);
    err.flush();
    return 2;
  };
  const auto view = console::parse_view(c.view);
  if (!view) return fail(fmt::format("unknown view {}", brisol::quoted(c.view)));
  const date::time_zone* zone = vault::vault_time_zone(c.vault);

  console::SurfaceRequest request;
  request.vault = c.vault;
  request.view = *view;
  request.zone = zone;
  if (c.today) {
    const auto today = parse_iso_date(*c.today);
    if (!today) return fail(fmt::format("bad --today {}", brisol::quoted(*c.today)));
    request.today = *today;
  } else {
    request.today = today_in_zone(zone);
  }
  if (c.now) {
    const auto now = parse_pinned_now(*c.now, zone);
    if (!now) return fail(fmt::format("bad --now {}", brisol::quoted(*c.now)));
    request.now = *now;
  } else {
    request.now = platform::now();
  }
  if (c.window) {
    if (*view != console::SurfaceView::Today) {
      return fail(fmt::format("bad --window: --window previews the today view, not {}",
                              brisol::quoted(console::view_name(*view))));
    }
    auto window = commitments::parse_planning_window(*c.window);
    if (!window) return fail(fmt::format("bad --window: {}", window.error()));
    request.window = std::move(*window);
  }
  request.seen_at = c.seen_at;
  request.engine_build = c.build_sha;

  // Nothing goes to `out` before this point, so an option error leaves it empty.
  out << console::build_surface_document(request) << '\n';
  out.flush();
  return 0;
}

}  // namespace brisol::shell
