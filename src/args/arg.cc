#include "args/arg.h"

#include <cmath>
#include <limits>

#include <utf8proc.h>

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
    utf8proc_ssize_t w = utf8proc_encode_char(upper ? utf8proc_toupper(cp) : utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(w));
    p += n;
    left -= n;
  }
  return out;
}

folio::Status mismatch(const Arg& a, const Any& v) {
  return folio::fail("incompatible set of type " + v.typeName() + " for arg $" + a.Env + "/-" + a.Flag + " type " +
                     std::string(String(a.ArgType)));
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

}  // namespace

folio::Status Arg::Set(const Any& v) {
  switch (ArgType) {
    case Type::Int:
      if (auto i = v.get<std::int64_t>()) {
        Value = *i;
        return {};
      }
      if (auto d = v.get<double>()) {
        std::int64_t i = 0;
        if (!wholeInt(*d, i)) return mismatch(*this, v);
        Value = i;
        return {};
      }
      if (auto s = v.get<std::string>()) {
        auto i = decimalInt(*s);
        if (!i) return i.status();
        Value = *i;
        return {};
      }
      break;
    case Type::String:
      if (v.holds<std::string>()) {
        Value = v;
        return {};
      }
      break;
    case Type::Bool:
      if (v.holds<bool>()) {
        Value = v;
        return {};
      }
      if (auto s = v.get<std::string>()) {
        bool b = false;
        if (!parseBoolWord(*s, b)) return folio::fail(strconvError("ParseBool", *s, NumError::Syntax));
        Value = b;
        return {};
      }
      break;
    case Type::Duration:
      if (v.holds<Duration>()) {
        Value = v;
        return {};
      }
      if (auto s = v.get<std::string>()) {
        auto d = parseDuration(*s);
        if (!d) return d.status();
        Value = *d;
        return {};
      }
      break;
    case Type::Time:
      if (auto d = v.get<Duration>()) {
        Value = addDuration(now(), *d);
        return {};
      }
      if (v.holds<Time>()) {
        Value = v;
        return {};
      }
      if (auto s = v.get<std::string>()) {
        auto t = parseTimeText(*s);
        if (!t) return t.status();
        Value = *t;
        return {};
      }
      break;
    case Type::Float:
      if (v.holds<float>()) {
        Value = v;
        return {};
      }
      if (auto d = v.get<double>()) {
        Value = toFloat32(*d);
        return {};
      }
      if (auto i = v.get<std::int64_t>()) {
        Value = static_cast<float>(*i);
        return {};
      }
      if (auto s = v.get<std::string>()) {
        FloatResult f = parseFloat(*s, 32);
        if (f.err == NumError::None) {
          Value = toFloat32(f.value);
          return {};
        }
        auto i = decimalInt(*s);
        if (!i) return i.status();
        Value = static_cast<float>(*i);
        return {};
      }
      break;
  }
  return mismatch(*this, v);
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

std::string Arg::String() const { return Value.text(); }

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
