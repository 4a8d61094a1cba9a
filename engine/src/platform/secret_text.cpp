#include "platform/secret_text.hpp"

#include "platform/secret_text_system.hpp"

namespace brisol::platform {

void SecretText::wipe() noexcept {
  // Only the live size can be touched safely; grow to the capacity first so nothing remains.
  text_.resize(text_.capacity());
  secret_text_system::cleanse(text_.data(), text_.size());
  text_.clear();
}

}  // namespace brisol::platform
