/*
 * Turns errno values into messages; both error builders also pass the number on as the error's
 * code.
 */
#include "sys/errno_text.h"

#include <string.h>

namespace sys {

std::string errnoText(int err) {
  const char* desc = ::strerrordesc_np(err);
  // A number the C library has no description for gives null, so 9999 becomes "errno 9999".
  std::string text = desc ? desc : "errno " + std::to_string(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

folio::Error pathError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(err);
  return folio::systemError(std::move(text), err);
}

folio::Error callError(std::string_view op, int err) {
  std::string text(op);
  text += ": ";
  text += ::strerror(err);
  return folio::systemError(std::move(text), err);
}

}  // namespace sys
