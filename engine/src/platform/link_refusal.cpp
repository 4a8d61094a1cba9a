/*
 * Builds the refusal errors from one private category, where code 1 is a link and code 2 anything
 * else that is not a regular file.
 */
#include "platform/link_refusal.hpp"

#include <cerrno>
#include <string>

namespace brisol::platform {
namespace {

class LinkRefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "link refusal"; }
  std::string message(int code) const override {
    return code == 2 ? "not a regular file; refused" : "a symbolic link; refused";
  }
};

}  // namespace

std::error_code link_refused_error() {
  // Error codes compare categories by address, so both refusals must share this single object.
  static const LinkRefusalCategory kCategory;
  return {1, kCategory};
}

std::error_code not_regular_error() { return {2, link_refused_error().category()}; }

std::error_code open_error_code(int err) {
  if (err == ELOOP) return link_refused_error();
  return {err, std::generic_category()};
}

}  // namespace brisol::platform
