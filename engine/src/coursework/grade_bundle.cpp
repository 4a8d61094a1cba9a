#include "coursework/grade_bundle.hpp"

#include <array>
#include <limits>

#include "text/canonical_json.hpp"
#include "text/json_positions.hpp"

namespace brisol::coursework {

std::string_view bundle_error_category_word(BundleErrorCategory category) {
  switch (category) {
    case BundleErrorCategory::Syntax:
      return "syntax";
    case BundleErrorCategory::Eof:
      return "eof";
    case BundleErrorCategory::Data:
      return "data";
    case BundleErrorCategory::Io:
      return "io";
  }
  return "syntax";
}

namespace {

// The keys of the two records, in the order of their array form.
constexpr std::array<std::string_view, 6> kBundleKeys = {"schema",     "lms",     "host",
                                                         "fetched_at", "user_id", "courses"};
constexpr std::array<std::string_view, 5> kCourseKeys = {"membership", "columns", "grades",
                                                         "categories", "error"};
constexpr std::size_t kNotARecordKey = std::numeric_limits<std::size_t>::max();

// What the next value must be, from the record and the key or position it fills.
enum class Slot {
  Bundle,           // the whole document
  Schema,           // an unsigned 32-bit integer
  Text,             // lms, host, fetched_at, user_id
  Courses,          // the array of courses
  Course,           // one course record
  Raw,              // any JSON value, kept as read
  RawList,          // an array of raw values
  NullableRawList,  // the same, or null
  NullableText,     // a text, or null
  Skip,             // the value of a key the records do not name
  Extra,            // a value past the end of a record's array form
};

struct Frame {
  enum class Kind { BundleObject, BundleArray, Courses, CourseObject, CourseArray, RawList };
  Kind kind;
  // The value's position in an array form; in an object, the position of the current key in
  // the record's key table (kNotARecordKey for any other key).
  std::size_t index = 0;
  unsigned seen = 0;                       // one bit per record key met (objects)
  std::vector<JsonValue>* list = nullptr;  // where a RawList's items go
};

// Event handler of the library's reader: checks the envelope as it streams by and hands each
// raw value to the library's own tree builder.
class BundleSax {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<JsonValue>;

  BundleSax(Bundle& bundle, std::size_t text_size, const std::size_t& taken)
      : bundle_(bundle), text_size_(text_size), taken_(taken) {}

  bool null() { return raw_ ? raw_->null() : scalar(JsonValue(nullptr)); }
  bool boolean(bool v) { return raw_ ? raw_->boolean(v) : scalar(JsonValue(v)); }
  bool number_integer(JsonValue::number_integer_t v) {
    return raw_ ? raw_->number_integer(v) : scalar(JsonValue(v));
  }
  bool number_unsigned(JsonValue::number_unsigned_t v) {
    return raw_ ? raw_->number_unsigned(v) : scalar(JsonValue(v));
  }
  bool number_float(JsonValue::number_float_t v, const JsonValue::string_t& s) {
    return raw_ ? raw_->number_float(v, s) : scalar(JsonValue(v));
  }
  bool string(JsonValue::string_t& v) {
    return raw_ ? raw_->string(v) : scalar(JsonValue(std::move(v)));
  }
  bool binary(JsonValue::binary_t&) { return fail(BundleErrorCategory::Data); }

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    if (raw_) return ++raw_depth_, raw_->start_object(n);
    if (skip_depth_ > 0) return ++skip_depth_, true;
    switch (slot()) {
      case Slot::Bundle:
        return push(Frame::Kind::BundleObject);
      case Slot::Course:
        bundle_.courses.emplace_back();
        return push(Frame::Kind::CourseObject);
      case Slot::Raw:
        return begin_raw(), raw_->start_object(n);
      case Slot::Skip:
        return skip_depth_ = 1, true;
      default:
        return fail(BundleErrorCategory::Data);
    }
  }

  bool key(JsonValue::string_t& k) {
    if (raw_) return raw_->key(k);
    if (skip_depth_ > 0) return true;
    Frame& f = stack_.back();
    f.index = kNotARecordKey;
    const bool bundle = f.kind == Frame::Kind::BundleObject;
    const std::size_t count = bundle ? kBundleKeys.size() : kCourseKeys.size();
    for (std::size_t i = 0; i < count; ++i) {
      if ((bundle ? kBundleKeys[i] : kCourseKeys[i]) != k) continue;
      if (f.seen & (1u << i)) return fail(BundleErrorCategory::Data);  // a repeated key
      f.seen |= 1u << i;
      f.index = i;
    }
    return true;
  }

  bool end_object() {
    --depth_;
    if (raw_) return end_raw([&] { return raw_->end_object(); });
    if (skip_depth_ > 0) return end_skip();
    const Frame& f = stack_.back();
    const unsigned required = f.kind == Frame::Kind::BundleObject ? 0x3Fu : 0x1u;
    if ((f.seen & required) != required) return fail(BundleErrorCategory::Data);
    return pop();
  }

  bool start_array(std::size_t n) {
    if (!enter()) return false;
    if (raw_) return ++raw_depth_, raw_->start_array(n);
    if (skip_depth_ > 0) return ++skip_depth_, true;
    switch (slot()) {
      case Slot::Bundle:
        return push(Frame::Kind::BundleArray);
      case Slot::Courses:
        return push(Frame::Kind::Courses);
      case Slot::Course:
        bundle_.courses.emplace_back();
        return push(Frame::Kind::CourseArray);
      case Slot::RawList:
      case Slot::NullableRawList: {
        std::vector<JsonValue>* list = course_list(stack_.back().index);
        push(Frame::Kind::RawList);
        stack_.back().list = list;
        return true;
      }
      case Slot::Raw:
        return begin_raw(), raw_->start_array(n);
      case Slot::Skip:
        return skip_depth_ = 1, true;
      default:
        return fail(BundleErrorCategory::Data);
    }
  }

  bool end_array() {
    --depth_;
    if (raw_) return end_raw([&] { return raw_->end_array(); });
    if (skip_depth_ > 0) return end_skip();
    const Frame& f = stack_.back();
    if (f.kind == Frame::Kind::BundleArray && f.index < kBundleKeys.size()) {
      return fail(BundleErrorCategory::Data);
    }
    if (f.kind == Frame::Kind::CourseArray && f.index < 1) return fail(BundleErrorCategory::Data);
    return pop();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& /*last_token*/, const Exception& ex) {
    // The library's message quotes the input; only its kind is looked at. Reading past the last
    // byte means the text ended inside the JSON.
    std::string_view what = ex.what();
    if (auto cut = what.find("last read"); cut != std::string_view::npos) {
      what = what.substr(0, cut);
    }
    BundleErrorCategory category = BundleErrorCategory::Syntax;
    if (position > text_size_ || what.find("unexpected end of input") != std::string_view::npos) {
      category = BundleErrorCategory::Eof;
    } else if (ex.id == 406) {
      category = BundleErrorCategory::Data;  // a number beyond the range of a double
    }
    error_position_ = position;
    category_ = category;
    return false;
  }

  BundleErrorCategory category() const { return category_; }
  std::size_t error_position() const { return error_position_; }

 private:
  Slot slot() const {
    if (stack_.empty()) return Slot::Bundle;
    const Frame& f = stack_.back();
    switch (f.kind) {
      case Frame::Kind::BundleObject:
      case Frame::Kind::BundleArray:
        if (f.index == kNotARecordKey) return Slot::Skip;
        if (f.index >= kBundleKeys.size()) return Slot::Extra;
        if (f.index == 0) return Slot::Schema;
        return f.index == 5 ? Slot::Courses : Slot::Text;
      case Frame::Kind::Courses:
        return Slot::Course;
      case Frame::Kind::CourseObject:
      case Frame::Kind::CourseArray:
        if (f.index == kNotARecordKey) return Slot::Skip;
        if (f.index >= kCourseKeys.size()) return Slot::Extra;
        if (f.index == 0) return Slot::Raw;
        if (f.index == 3) return Slot::NullableRawList;
        return f.index == 4 ? Slot::NullableText : Slot::RawList;
      case Frame::Kind::RawList:
        return Slot::Raw;
    }
    return Slot::Extra;
  }

  bool scalar(JsonValue v) {
    if (skip_depth_ > 0) return true;
    const std::size_t index = stack_.empty() ? 0 : stack_.back().index;
    switch (slot()) {
      case Slot::Schema:
        if (!v.is_number_unsigned() ||
            v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
          return fail(BundleErrorCategory::Data);
        }
        bundle_.schema = static_cast<std::uint32_t>(v.get<std::uint64_t>());
        break;
      case Slot::Text:
        if (!v.is_string()) return fail(BundleErrorCategory::Data);
        bundle_text(index) = v.get<std::string>();
        break;
      case Slot::NullableRawList:
        if (!v.is_null()) return fail(BundleErrorCategory::Data);
        bundle_.courses.back().categories.reset();
        break;
      case Slot::NullableText:
        if (v.is_null()) {
          bundle_.courses.back().error.reset();
        } else if (v.is_string()) {
          bundle_.courses.back().error = v.get<std::string>();
        } else {
          return fail(BundleErrorCategory::Data);
        }
        break;
      case Slot::Raw:
        *raw_target() = std::move(v);
        break;
      case Slot::Skip:
        break;
      default:
        return fail(BundleErrorCategory::Data);
    }
    value_done();
    return true;
  }

  std::string& bundle_text(std::size_t index) {
    switch (index) {
      case 1:
        return bundle_.lms;
      case 2:
        return bundle_.host;
      case 3:
        return bundle_.fetched_at;
      default:
        return bundle_.user_id;
    }
  }

  // The list a course's columns (1), grades (2) or categories (3) are read into, emptied.
  std::vector<JsonValue>* course_list(std::size_t index) {
    BundleCourse& course = bundle_.courses.back();
    if (index == 1) return &(course.columns = {});
    if (index == 2) return &(course.grades = {});
    return &course.categories.emplace();
  }

  JsonValue* raw_target() {
    Frame& f = stack_.back();
    if (f.kind == Frame::Kind::RawList) return &f.list->emplace_back();
    return &bundle_.courses.back().membership;
  }

  void begin_raw() {
    raw_.emplace(*raw_target(), false);
    raw_depth_ = 1;
  }

  template <class End>
  bool end_raw(End end) {
    if (!end()) return fail(BundleErrorCategory::Data);
    if (--raw_depth_ == 0) {
      raw_.reset();
      value_done();
    }
    return true;
  }

  bool end_skip() {
    if (--skip_depth_ == 0) value_done();
    return true;
  }

  bool push(Frame::Kind kind) {
    stack_.push_back(Frame{kind});
    return true;
  }

  bool pop() {
    stack_.pop_back();
    value_done();
    return true;
  }

  // A value of the current record is complete: an array form moves to its next position.
  void value_done() {
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (f.kind != Frame::Kind::BundleObject && f.kind != Frame::Kind::CourseObject) ++f.index;
  }

  bool enter() {
    if (++depth_ > kJsonMaxDepth) return fail(BundleErrorCategory::Data);
    return true;
  }

  bool fail(BundleErrorCategory category) {
    category_ = category;
    error_position_ = taken_;
    return false;
  }

  Bundle& bundle_;
  std::size_t text_size_;
  const std::size_t& taken_;
  std::vector<Frame> stack_;
  std::optional<Dom> raw_;
  int raw_depth_ = 0;
  int skip_depth_ = 0;
  int depth_ = 0;
  BundleErrorCategory category_ = BundleErrorCategory::Syntax;
  std::size_t error_position_ = 0;
};

}  // namespace

std::expected<Bundle, BundleReadError> read_grade_bundle(std::string_view bytes) {
  Bundle bundle;
  std::size_t taken = 0;
  BundleSax sax(bundle, bytes.size(), taken);
  auto [first, last] = json_counting_range(bytes, taken);
  bool ok = false;
  try {
    ok = JsonValue::sax_parse(first, last, &sax);
  } catch (const std::exception&) {
    ok = false;  // the handler and the builder run without exceptions; this is a guard only
  }
  // The library takes a NUL byte for the end of the text: a bundle followed by a NUL and
  // anything at all would pass. A raw NUL outside a string is a syntax error at its position
  // (inside a string the library already refuses it).
  std::size_t position = sax.error_position();
  BundleErrorCategory category = sax.category();
  if (const std::size_t nul = bytes.find('\0');
      nul != std::string_view::npos &&
      (ok || (position > nul && category == BundleErrorCategory::Eof))) {
    ok = false;
    position = nul + 1;
    category = BundleErrorCategory::Syntax;
  }
  if (ok) return bundle;
  const auto [line, column] = json_line_and_column(bytes, position);
  return std::unexpected(BundleReadError{category, line, column});
}

}  // namespace brisol::coursework
