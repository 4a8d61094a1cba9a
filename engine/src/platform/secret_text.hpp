// A text that holds a secret (a session token, a credential blob): its bytes are overwritten when
// it is dropped or moved from, so a secret stays in memory no longer than its holder (best
// effort: copies made by libraries are out of reach).
#pragma once

#include <string>
#include <string_view>

namespace brisol::platform {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& other) : text_(other.text_) {}
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      text_ = std::move(other.text_);
      other.wipe();
    }
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

  // Overwrites the whole buffer (its capacity too: a short text lives inside the object).
  void wipe() noexcept;

 private:
  std::string text_;
};

}  // namespace brisol::platform
