#include "args/arg.h"

#include <utf8proc.h>

#include <cmath>
#include <limits>
#include <optional>

#include "args/numbers.h"

namespace args {
namespace {

// Unicode simple case mapping of every code point; invalid bytes are kept as they are.
std::string mapCase(std::string_view s, bool upper) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t w =
        utf8proc_encode_char(upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
    p += n;
    left -= n;
  }
  return out;
}

folio::Status mismatch(const Arg& a, const Any& v) {
  return folio::fail("incompatible set of type " + v.typeName() + " for arg $" + a.Env + "/-" +
                     a.Flag + " type " + std::string(String(a.ArgType)));
}

// Reads decimal text as an integer: [+-]?digits in the signed 64-bit range.
folio::Result<std::int64_t> decimalInt(const std::string& s) {
  IntResult r = parseInt(s, 10);
  if (r.err != NumError::None) return folio::Error{strconvError("ParseInt", s, r.err)};
  return r.value;
}

// A float64 is an integer only when it is whole and inside the signed 64-bit range.
bool wholeInt(double d, std::int64_t& out) {
  // -2^63 is representable; 2^63 is the first value beyond the range.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  out = static_cast<std::int64_t>(d);
  return static_cast<double>(out) == d;
}

// The nearest float32; magnitudes that round beyond its range become infinities.
float toFloat32(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway between the largest float32 and 2^128
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// The converted value, the parser's error, or nothing when the kind is not accepted.
using Conversion = std::optional<folio::Result<Any>>;

Conversion toInt(const Any& v) {
  if (auto i = v.get<std::int64_t>()) return Any(*i);
  if (auto d = v.get<double>()) {
    std::int64_t i = 0;
    if (!wholeInt(*d, i)) return std::nullopt;
    return Any(i);
  }
  if (auto s = v.get<std::string>()) {
    auto i = decimalInt(*s);
    if (!i) return i.error();
    return Any(*i);
  }
  return std::nullopt;
}

Conversion toBool(const Any& v) {
  if (v.holds<bool>()) return v;
  if (auto s = v.get<std::string>()) {
    bool b = false;
    if (!parseBoolWord(*s, b)) return folio::Error{strconvError("ParseBool", *s, NumError::Syntax)};
    return Any(b);
  }
  return std::nullopt;
}

Conversion toDuration(const Any& v) {
  if (v.holds<Duration>()) return v;
  if (auto s = v.get<std::string>()) {
    auto d = parseDuration(*s);
    if (!d) return d.error();
    return Any(*d);
  }
  return std::nullopt;
}

Conversion toTime(const Any& v) {
  if (auto d = v.get<Duration>()) return Any(addDuration(now(), *d));
  if (v.holds<Time>()) return v;
  if (auto s = v.get<std::string>()) {
    auto t = parseTimeText(*s);
    if (!t) return t.error();
    return Any(*t);
  }
  return std::nullopt;
}

Conversion toFloat(const Any& v) {
  if (v.holds<float>()) return v;
  if (auto d = v.get<double>()) return Any(toFloat32(*d));
  if (auto i = v.get<std::int64_t>()) return Any(static_cast<float>(*i));
  if (auto s = v.get<std::string>()) {
    // Text that is no float32 gets a second chance as a decimal integer.
    FloatResult f = parseFloat(*s, 32);
    if (f.err == NumError::None) return Any(toFloat32(f.value));
    auto i = decimalInt(*s);
    if (!i) return i.error();
    return Any(static_cast<float>(*i));
  }
  return std::nullopt;
}

Conversion convert(Type t, const Any& v) {
  switch (t) {
    case Type::Int:
      return toInt(v);
    case Type::String:
      return v.holds<std::string>() ? Conversion(v) : std::nullopt;
    case Type::Bool:
      return toBool(v);
    case Type::Duration:
      return toDuration(v);
    case Type::Time:
      return toTime(v);
    case Type::Float:
      return toFloat(v);
  }
  return std::nullopt;
}

}  // namespace

folio::Status Arg::Set(const Any& v) {
  Conversion c = convert(ArgType, v);
  if (!c) return mismatch(*this, v);
  if (!*c) return c->status();
  Value = std::move(c->value());
  return {};
}

std::string Arg::GetString() const {
  if (ArgType == Type::String)
    if (auto s = Value.get<std::string>()) return *s;
  return {};
}

bool Arg::GetBool() const {
  if (ArgType == Type::Bool)
    if (auto b = Value.get<bool>()) return *b;
  return false;
}

std::int64_t Arg::GetInt() const {
  if (ArgType == Type::Int)
    if (auto i = Value.get<std::int64_t>()) return *i;
  return 0;
}

Time Arg::GetTime() const {
  if (ArgType == Type::Time)
    if (auto t = Value.get<Time>()) return *t;
  return Time{};
}

std::string Arg::String() const {
  return Value.text();
}

std::shared_ptr<Arg> NewArg(Type argType, std::string key, std::string help, Any def) {
  auto a = std::make_shared<Arg>();
  a->Env = mapCase(key, true);
  a->Flag = mapCase(key, false);
  a->Help = std::move(help);
  a->Default = def;
  a->Value = std::move(def);
  a->ArgType = argType;
  return a;
}

}  // namespace args
