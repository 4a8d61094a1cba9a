// The grade capture bundle: the file the desktop app writes after capturing the student's
// gradebook, one entry per course membership with its columns, grades and categories as the LMS
// returned them. The reader is strict about the envelope (types, required and repeated keys) and
// holds the LMS records inside a course as raw JSON values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_value.hpp"

namespace brisol::coursework {

struct BundleCourse {
  JsonValue membership;  // the course membership record
  std::vector<JsonValue> columns;
  std::vector<JsonValue> grades;
  // None when absent or null; an empty list is a course without categories of its own.
  std::optional<std::vector<JsonValue>> categories;
  std::optional<std::string> error;  // set by the app when it could not capture this course
};

struct Bundle {
  std::uint32_t schema = 0;
  std::string lms;
  std::string host;
  std::string fetched_at;
  std::string user_id;
  std::vector<BundleCourse> courses;
};

enum class BundleErrorCategory {
  Syntax,  // not JSON, or something other than blanks follows it
  Eof,     // the text ends inside the JSON
  Data,    // well-formed JSON that does not fit the records
  Io,      // a failure while reading
};

// "syntax", "eof", "data", "io".
std::string_view bundle_error_category_word(BundleErrorCategory category);

// Where the reader stopped, and why in one word; never any of the input's text.
struct BundleReadError {
  BundleErrorCategory category = BundleErrorCategory::Syntax;
  std::size_t line = 1;    // counted from 1
  std::size_t column = 1;  // counted from 1, in bytes
  friend bool operator==(const BundleReadError&, const BundleReadError&) = default;
};

// Reads the file's bytes as a bundle. Each record is an object, or an array holding its values
// in order (a bundle all six, a course at least its membership). The first fault ends the read.
std::expected<Bundle, BundleReadError> read_grade_bundle(std::string_view bytes);

}  // namespace brisol::coursework
