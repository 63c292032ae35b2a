/*
 * Converts text between UTF-8 and UTF-16 with the Win32 code-page calls, and lets wchar_t and
 * char16_t views of UTF-16 stand in for each other without copying. Each conversion calls the API
 * twice: first with no buffer to get the length, then to fill a string of exactly that size.
 */
#include "text.h"

#include <windows.h>

namespace vorkelan {
namespace win32 {

// The casts in AsU16 and AsWide keep length and code units intact only because both types have the
// same width.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t");

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  // The explicit length means the input needs no terminator, and the count includes none, so the
  // result has no trailing L'\0'.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                       static_cast<int>(utf8.size()), nullptr, 0);
  // If the sizing call fails and returns 0, the result is an empty string.
  std::wstring wide(size > 0 ? static_cast<std::size_t>(size) : 0, L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), size);
  }
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                       static_cast<int>(wide.size()), nullptr, 0,
                                       nullptr, nullptr);
  std::string utf8(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                        utf8.data(), size, nullptr, nullptr);
  }
  return utf8;
}

std::u16string_view AsU16(std::wstring_view text) {
  // The view borrows the caller's buffer, so it is valid only while that buffer lives.
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

std::wstring_view AsWide(std::u16string_view text) {
  return std::wstring_view(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

}  // namespace win32
}  // namespace vorkelan
