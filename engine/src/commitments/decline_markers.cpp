/*
 * Records that a calendar source was declined by writing a small note into commitments/, which
 * load_commitments later returns in its `declined` set. Writing goes in steps: look for an
 * existing marker, build the text, pick a free path, then create the note through the journal. A
 * failure at any step is returned to the caller as a WriteError.
 */
#include "commitments/decline_markers.hpp"

#include <fmt/format.h>

#include "commitments/commitment_writers.hpp"
#include "commitments/commitments.hpp"
#include "notes/note_ops.hpp"
#include "text/canonical_json.hpp"
#include "text/text_forms.hpp"
#include "text/yaml_emit.hpp"
#include "vault/ids.hpp"

namespace brisol::commitments {

std::expected<std::string, vault::WriteError> decline_marker_text(std::string_view source,
                                                           std::string_view id) {
  YamlOutMap entries;
  entries.emplace_back(YamlOut::str("id"), YamlOut::str(std::string(id)));
  entries.emplace_back(YamlOut::str("type"), YamlOut::str("commitment"));
  entries.emplace_back(YamlOut::str("status"), YamlOut::str("declined"));
  entries.emplace_back(YamlOut::str("source_uid"), YamlOut::str(flatten_lines(source)));
  // Every entry on one line: a source text from a calendar never breaks out of its field.
  std::string frontmatter;
  // Renders each entry alone so its line count can be checked before it joins the others.
  for (auto& [key, value] : entries) {
    YamlOutMap one;
    one.emplace_back(key, value);
    std::string line = render_frontmatter(YamlOut::map(std::move(one)));
    // The first newline must also be the last character: `id: x` plus its newline has size 6 and
    // the newline at 5, so 5 + 1 matches. With no newline at all, npos + 1 wraps to 0 and the
    // entry is refused too.
    if (line.find('\n') + 1 != line.size()) {
      return std::unexpected(vault::WriteError::refused(fmt::format(
          "marker not written: {}: would span more than one frontmatter line", key.as_str())));
    }
    frontmatter += line;
  }
  return fmt::format("---\n{}---\n", frontmatter);
}

// Hashing gives the same stem for the same source and keeps characters unfit for a file name out
// of it.
std::string decline_marker_stem(std::string_view source) {
  return "declined-" + sha256_hex(source).substr(0, 10);
}

std::expected<MarkerOutcome, vault::WriteError> write_decline_marker(const std::filesystem::path& vault,
                                                              std::string_view source,
                                                              const vault::WriteCtx& ctx,
                                                              journal::Journal& journal) {
  // Reads the whole folder again, so declining a source twice leaves one marker.
  if (load_commitments(vault).declined.contains(std::string(source))) return AlreadyDeclined{};
  // Built before a path is chosen, so a refused text leaves no file behind.
  auto text = decline_marker_text(source, vault::new_note_id("cmt"));
  if (!text) return std::unexpected(text.error());
  const std::string path = vault::free_note_path(vault, "commitments", decline_marker_stem(source));
  auto created = notes::create_note(vault, path, *text, ctx, journal);
  if (!created) return std::unexpected(created.error());
  return MarkerWritten{*created};
}

std::expected<MarkerOutcome, vault::WriteError> write_decline_marker_as_agent(
    const std::filesystem::path& vault, std::string_view source, const vault::WriteCtx& ctx,
    journal::Journal& journal) {
  return write_decline_marker(vault, source,
                              vault::write_ctx_as_actor(ctx, std::string(kCommitmentsActor)), journal);
}

}  // namespace brisol::commitments
