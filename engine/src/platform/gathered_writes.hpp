// Gathers the pieces of a text made piece by piece into writes of about a megabyte, so that a
// large file written as it is made costs a few large writes and no second copy of the whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace brisol::platform {

// `Write` is called as `std::error_code write(std::string_view)` and writes all it is given.
// The first failure stands: the pieces after it are passed over. What is still gathered when
// the text is made is `rest()`, for the caller's last write (which may also flush the file).
template <class Write>
class GatheredWrites {
 public:
  static constexpr std::size_t kWriteSize = std::size_t{1} << 20;

  explicit GatheredWrites(Write write) : write_(std::move(write)) { buffer_.reserve(kWriteSize); }

  void operator()(std::string_view piece) {
    if (failed_) return;
    if (buffer_.size() + piece.size() > kWriteSize) {
      failed_ = write_(std::string_view(buffer_));
      buffer_.clear();
      if (failed_) return;
    }
    if (piece.size() >= kWriteSize) {
      failed_ = write_(piece);
    } else {
      buffer_.append(piece);
    }
  }

  const std::error_code& failed() const { return failed_; }
  std::string_view rest() const { return buffer_; }

 private:
  Write write_;
  std::string buffer_;
  std::error_code failed_;
};

}  // namespace brisol::platform
