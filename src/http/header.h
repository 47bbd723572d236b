#pragma once
// A header map: canonical names, several values per name, names kept in first-seen order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// The values of one header field, in order. Nearly every field has one, which is held in
// place: a request or response builds its header without an allocation per field.
class HeaderValues {
 public:
  const std::string* begin() const { return many_.empty() ? &one_ : many_.data(); }
  const std::string* end() const { return many_.empty() ? &one_ + count_ : many_.data() + many_.size(); }
  size_t size() const { return many_.empty() ? count_ : many_.size(); }
  bool empty() const { return size() == 0; }
  const std::string& front() const { return *begin(); }
  const std::string& operator[](size_t i) const { return begin()[i]; }

  void assign(std::string value);
  void add(std::string value);

  friend bool operator==(const HeaderValues& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::string one_;
  std::vector<std::string> many_;  // all of them, once there are two or more
  uint8_t count_ = 0;              // of one_, while many_ is empty
};

class Header {
 public:
  struct Field {
    std::string name;  // canonical form
    HeaderValues values;
    uint64_t revision = 0;  // the map's count of changes when the values last changed
  };

  // The canonical form of a header name: the first letter and every letter after "-" in upper
  // case, the rest in lower case ("content-type" -> "Content-Type"). A name holding a byte
  // that is no token character is returned unchanged.
  static std::string canonicalName(std::string_view name);

  // Replaces all values of name by value.
  void set(std::string_view name, std::string value);
  // Appends value to the values of name.
  void add(std::string_view name, std::string value);
  // The first value of name, or "" when there is none; valid until the header next changes.
  const std::string& get(std::string_view name) const;
  // All values of name (empty when none), in the order added.
  const HeaderValues& values(std::string_view name) const;
  bool has(std::string_view name) const;
  // A number that changes whenever the values of name are set or added to; 0 when absent.
  // It tells whoever put a value there whether anyone has touched it since.
  uint64_t revision(std::string_view name) const;
  void del(std::string_view name);
  void clear() { fields_.clear(); }
  bool empty() const { return fields_.empty(); }

  const std::vector<Field>& fields() const { return fields_; }

 private:
  Field* find(std::string_view name);
  const Field* find(std::string_view name) const;
  Field& append(std::string_view name);

  std::vector<Field> fields_;
  uint64_t changes_ = 0;
};

}  // namespace http
