#include "http/header.h"

#include <algorithm>

namespace http {
namespace {

bool isTokenByte(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Case-insensitive ASCII comparison, for looking up names given in any case.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string Header::canonicalName(std::string_view name) {
  std::string out(name);
  if (!std::all_of(out.begin(), out.end(), [](char c) { return isTokenByte(static_cast<unsigned char>(c)); }))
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
    if (equalFold(f.name, name)) return &f;
  return nullptr;
}

const Header::Field* Header::find(std::string_view name) const {
  for (const auto& f : fields_)
    if (equalFold(f.name, name)) return &f;
  return nullptr;
}

void Header::set(std::string_view name, std::string value) {
  if (Field* f = find(name)) {
    f->values.assign(1, std::move(value));
    return;
  }
  fields_.push_back(Field{canonicalName(name), {std::move(value)}});
}

void Header::add(std::string_view name, std::string value) {
  if (Field* f = find(name)) {
    f->values.push_back(std::move(value));
    return;
  }
  fields_.push_back(Field{canonicalName(name), {std::move(value)}});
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

void Header::del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return equalFold(f.name, name); }),
                fields_.end());
}

}  // namespace http
