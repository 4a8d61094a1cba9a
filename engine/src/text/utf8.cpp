/*
 * Scans, decodes, validates and repairs UTF-8 held as bytes. utf8_sequence_at is the one place
 * that judges whether a sequence is well formed; the decoder, the validator and the lossy copy
 * build on its answer. Encoding is passed on to the platform layer.
 */
#include "text/utf8.hpp"

#include "platform/utf8_encode.hpp"

namespace brisol {

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) return {1, true, false};
  // The lead byte fixes the length and the range of the second byte, which rules out overlong
  // forms, surrogates and values above U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b == 0xE0) {
    len = 3, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    len = 3;
  } else if (b == 0xED) {
    len = 3, hi = 0x9F;
  } else if (b == 0xF0) {
    len = 4, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    len = 4;
  } else if (b == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    return {1, false, false};
  }
  std::size_t j = 1;
  for (; j < len && at + j < text.size(); ++j) {
    const auto c = static_cast<unsigned char>(text[at + j]);
    if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
  }
  if (j == len) return {len, true, false};
  // Here j counts the bytes accepted before the failure. E2 80 at the end of the text gives size 2
  // and truncated; E2 80 followed by "a" gives size 2 without it.
  return {j, false, at + j >= text.size()};
}

Utf8Char decode_utf8_at(std::string_view text, std::size_t at) {
  const Utf8Sequence seq = utf8_sequence_at(text, at);
  // One byte even when the scan took more, so E2 80 reads as two invalid characters here but as
  // one subpart in utf8_lossy.
  if (!seq.valid) return {0xFFFD, 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  // For E2 80 A8: E2 & 0F is 2, then 0x80 after the second byte, then 0x2028 after the third.
  char32_t code = byte(0) & kLeadMask[seq.size];
  for (std::size_t i = 1; i < seq.size; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return {code, seq.size, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII, most of every text, stands for itself.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    if (!seq.valid) return false;
    i += seq.size;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  // Only a first guess at the size: a single bad byte grows to three.
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Sequence seq = utf8_sequence_at(bytes, i);
    if (seq.valid) {
      out.append(bytes.substr(i, seq.size));
    } else {
      out.append(kReplacement);
    }
    i += seq.size;
  }
  return out;
}

void append_utf8(std::string& out, char32_t code) { platform::append_utf8(out, code); }

}  // namespace brisol
