#include "http/header.h"
#include "text/ascii.h"

#include <algorithm>

namespace http {
std::string Header::canonicalName(std::string_view name) {
  std::string out(name);
  if (!std::all_of(out.begin(), out.end(), [](char c) { return text::isTokenByte(static_cast<unsigned char>(c)); }))
    return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    upper = c == '-';
  }
  return out;
}

Header::Field* Header::find(std::string_view name) {
  for (auto& f : fields_)
    if (text::equalFold(f.name, name)) return &f;
  return nullptr;
}

const Header::Field* Header::find(std::string_view name) const {
  for (const auto& f : fields_)
    if (text::equalFold(f.name, name)) return &f;
  return nullptr;
}

void Header::set(std::string_view name, std::string value) {
  if (Field* f = find(name)) {
    f->values.assign(1, std::move(value));
    f->revision = ++changes_;
    return;
  }
  fields_.push_back(Field{canonicalName(name), {std::move(value)}, ++changes_});
}

void Header::add(std::string_view name, std::string value) {
  if (Field* f = find(name)) {
    f->values.push_back(std::move(value));
    f->revision = ++changes_;
    return;
  }
  fields_.push_back(Field{canonicalName(name), {std::move(value)}, ++changes_});
}

std::string Header::get(std::string_view name) const {
  const Field* f = find(name);
  return f && !f->values.empty() ? f->values.front() : std::string();
}

const std::vector<std::string>& Header::values(std::string_view name) const {
  static const std::vector<std::string> kNone;
  const Field* f = find(name);
  return f ? f->values : kNone;
}

bool Header::has(std::string_view name) const { return find(name) != nullptr; }

uint64_t Header::revision(std::string_view name) const {
  const Field* f = find(name);
  return f ? f->revision : 0;
}

void Header::del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return text::equalFold(f.name, name); }),
                fields_.end());
}

}  // namespace http
