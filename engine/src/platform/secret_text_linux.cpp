/*
 * Wipes through OPENSSL_cleanse, since a compiler may drop a plain memset before a free.
 */
#include <openssl/crypto.h>

#include "platform/secret_text_system.hpp"

namespace brisol::platform::secret_text_system {

void cleanse(void* bytes, std::size_t size) noexcept { OPENSSL_cleanse(bytes, size); }

}  // namespace brisol::platform::secret_text_system
