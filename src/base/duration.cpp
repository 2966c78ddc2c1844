/*
 * Prints a nanosecond count as text by writing it backwards from the end of a fixed buffer.
 * fmtFrac and fmtInt each prepend digits before index w and return the new start. The file also
 * rounds and truncates durations to a multiple of a unit. FormatDuration works on the magnitude as
 * an unsigned value and adds the sign last.
 */
#include "base/duration.hpp"

#include <cstdint>
#include <limits>

namespace trel::base {

namespace {

// Writes the fraction of v / 10^prec (".125") backwards before buf[w],
// without trailing zeros and without the point when the fraction is zero;
// returns the new start and v / 10^prec.
int fmtFrac(char* buf, int w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int fmtInt(char* buf, int w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  // The longest text is "-2562047h47m16.854775808s".
  char buf[32];
  int w = sizeof buf;
  const int64_t n = d.count();
  const bool neg = n < 0;
  uint64_t u = static_cast<uint64_t>(n);
  // Negating in unsigned arithmetic keeps the most negative count, whose magnitude int64_t cannot
  // hold.
  if (neg) u = ~u + 1;

  constexpr uint64_t kSecond = 1000000000;
  if (u < kSecond) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000) {
      buf[--w] = 'n';
    } else if (u < 1000000) {
      prec = 3;
      buf[--w] = '\xB5';  // U+00B5 MICRO SIGN
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    // For 1500000 ns, prec 6 drops the five trailing zeros, writes ".5" and leaves u at 1, giving
    // "1.5ms".
    w = fmtFrac(buf, w, u, prec);
    w = fmtInt(buf, w, u);
  } else {
    buf[--w] = 's';
    w = fmtFrac(buf, w, u, 9);
    // For 90 s, the nine zero fraction digits print nothing and u becomes 90. Then 30 goes before
    // 's' and 1 before 'm', giving "1m30s".
    w = fmtInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = fmtInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = fmtInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - static_cast<size_t>(w));
}

std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit) {
  using ns = std::chrono::nanoseconds;
  const int64_t v = d.count(), m = unit.count();
  if (m <= 0) return d;
  int64_t r = v % m;
  auto lessThanHalf = [](int64_t x, int64_t y) {
    return static_cast<uint64_t>(x) + static_cast<uint64_t>(x) < static_cast<uint64_t>(y);
  };
  if (v < 0) {
    // C++ remainders take the dividend's sign, so r is made non-negative. For -1500 by 1000, r is
    // 500, which is not below half, so the result is -2000.
    r = -r;
    if (lessThanHalf(r, m)) return ns(v + r);
    // v - m + r without signed overflow.
    if (v >= std::numeric_limits<int64_t>::min() + (m - r)) return ns(v - m + r);
    return ns(std::numeric_limits<int64_t>::min());
  }
  if (lessThanHalf(r, m)) return ns(v - r);
  if (v <= std::numeric_limits<int64_t>::max() - (m - r)) return ns(v + m - r);
  return ns(std::numeric_limits<int64_t>::max());
}

std::chrono::nanoseconds TruncateDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit) {
  if (unit.count() <= 0) return d;
  return std::chrono::nanoseconds(d.count() - d.count() % unit.count());
}

}  // namespace trel::base
