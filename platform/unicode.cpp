#include "platform/unicode.h"

#include <algorithm>
#include <cstdint>

namespace orvane::platform {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;

bool IsContinuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the sequence a lead byte starts, and the smallest value a
// sequence of that length may carry (anything below is overlong); 0 for a
// byte that cannot start a sequence.
struct LeadInfo {
  int length;
  char32_t minimum;
  char32_t payload;
};

LeadInfo InspectLead(std::uint8_t byte) {
  if (byte < 0x80) return {1, 0, byte};
  if ((byte & 0xE0) == 0xC0) return {2, 0x80, static_cast<char32_t>(byte & 0x1F)};
  if ((byte & 0xF0) == 0xE0) return {3, 0x800, static_cast<char32_t>(byte & 0x0F)};
  if ((byte & 0xF8) == 0xF0) return {4, 0x10000, static_cast<char32_t>(byte & 0x07)};
  return {0, 0, 0};
}

void AppendUtf16(std::u16string& out, char32_t value) {
  if (value < 0x10000) {
    out += static_cast<char16_t>(value);
    return;
  }
  value -= 0x10000;
  out += static_cast<char16_t>(kSurrogateFirst + (value >> 10));
  out += static_cast<char16_t>(kLowSurrogateFirst + (value & 0x3FF));
}

void AppendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | (value >> 6));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | (value >> 12));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (value >> 18));
    out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

// One step of decoding: the value of the sequence at i and where the next
// one starts; valid is false for a sequence that is not valid UTF-8 (the
// bytes taken so far then stand for one invalid character).
struct DecodedStep {
  char32_t value = 0;
  std::size_t next = 0;
  bool valid = false;
};

DecodedStep DecodeAt(std::string_view utf8, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(utf8[i]);
  const LeadInfo info = InspectLead(lead);
  if (info.length == 0) return {0, i + 1, false};  // a stray continuation byte or 0xF8..0xFF
  char32_t value = info.payload;
  std::size_t next = i + 1;
  // A sequence cut short by the end of the text or by a byte that is no
  // continuation ends there.
  while (next < utf8.size() && next - i < static_cast<std::size_t>(info.length) &&
         IsContinuation(static_cast<std::uint8_t>(utf8[next]))) {
    value = value << 6 | (static_cast<std::uint8_t>(utf8[next]) & 0x3F);
    ++next;
  }
  const bool complete = next - i == static_cast<std::size_t>(info.length);
  const bool valid = complete && value >= info.minimum && value <= kMaxCodePoint &&
                     (value < kSurrogateFirst || value > kSurrogateLast);
  return {value, next, valid};
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const DecodedStep step = DecodeAt(utf8, i);
    if (step.valid) {
      AppendUtf16(out, step.value);
    } else {
      out += kInvalidUtf8Replacement;
    }
    i = step.next;
  }
  return out;
}

std::optional<std::u32string> Utf8ToCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const DecodedStep step = DecodeAt(utf8, i);
    if (!step.valid) return std::nullopt;
    out += step.value;
    i = step.next;
  }
  return out;
}

std::string CodePointsToUtf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t value : code_points) AppendUtf8(out, value);
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedStep step = DecodeAt(text, i);
    if (!step.valid) return false;
    i = step.next;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    const bool high = unit >= kSurrogateFirst && unit < kLowSurrogateFirst;
    const bool low = unit >= kLowSurrogateFirst && unit <= kSurrogateLast;
    if (high && i + 1 < utf16.size() && utf16[i + 1] >= kLowSurrogateFirst &&
        utf16[i + 1] <= kSurrogateLast) {
      const char32_t value =
          0x10000 + ((unit - kSurrogateFirst) << 10) + (utf16[i + 1] - kLowSurrogateFirst);
      AppendUtf8(out, value);
      ++i;
    } else if (high || low) {
      out += static_cast<char>(kInvalidUtf8Replacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace orvane::platform
