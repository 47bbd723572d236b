/*
 * Keeps header fields in a list scanned from the front, comparing names by equalFold, so one entry
 * serves differently spelled names. Setting and adding share one path: find the entry or append it
 * under its canonical name, change its values, then stamp it with the next change number. Reads
 * return references into the list, or to a static empty object when nothing is found.
 */
#include "http/header.h"
#include "text/ascii.h"

#include <algorithm>

namespace http {
std::string Header::canonicalName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (!text::isTokenByte(static_cast<unsigned char>(c))) return std::string(name);
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // A dash makes the next letter a capital: "x-REAL-ip" becomes "X-Real-Ip".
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

void HeaderValues::assign(std::string value) {
  // Readers look at one_ only while many_ is empty.
  many_.clear();
  one_ = std::move(value);
  count_ = 1;
}

void HeaderValues::add(std::string value) {
  if (many_.empty() && count_ == 0) return assign(std::move(value));
  // The second value moves the first into many_ to keep the order; count_ stays 1 but is no longer
  // read.
  if (many_.empty()) {
    many_.reserve(2);
    many_.push_back(std::move(one_));
  }
  many_.push_back(std::move(value));
}

// A header commonly holds a handful of fields: room for them comes in one allocation.
Header::Field& Header::append(std::string_view name) {
  if (fields_.capacity() == 0) fields_.reserve(8);
  Field& f = fields_.emplace_back();
  f.name = canonicalName(name);
  return f;
}

void Header::set(std::string_view name, std::string value) {
  Field* f = find(name);
  if (!f) f = &append(name);
  f->values.assign(std::move(value));
  // The counter is shared by the whole map and del() leaves it alone, so a field deleted and set
  // again gets a new number.
  f->revision = ++changes_;
}

void Header::add(std::string_view name, std::string value) {
  Field* f = find(name);
  if (!f) f = &append(name);
  f->values.add(std::move(value));
  f->revision = ++changes_;
}

const std::string& Header::get(std::string_view name) const {
  static const std::string kNone;
  const Field* f = find(name);
  return f && !f->values.empty() ? f->values.front() : kNone;
}

const HeaderValues& Header::values(std::string_view name) const {
  static const HeaderValues kNone;
  const Field* f = find(name);
  return f ? f->values : kNone;
}

bool Header::has(std::string_view name) const { return find(name) != nullptr; }

uint64_t Header::revision(std::string_view name) const {
  const Field* f = find(name);
  return f ? f->revision : 0;
}

void Header::del(std::string_view name) {
  // The remaining fields keep their order; an absent name changes nothing.
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return text::equalFold(f.name, name); }),
                fields_.end());
}

}  // namespace http
