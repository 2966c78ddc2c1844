/*
 * Holds one colour profile for the whole process. DetectProfile classifies COLORTERM and TERM.
 * ColorProfile runs that detection on its first read and keeps the result in an atomic, and
 * SetColorProfile replaces the kept value. Both share one once_flag, so whichever runs first
 * decides whether the environment is ever read.
 */
#include "style/profile.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/text.hpp"

namespace trel::style {
namespace {

std::atomic<int>& held() {
  static std::atomic<int> p{-1};  // -1: not detected yet
  return p;
}

std::once_flag& detectOnce() {
  static std::once_flag f;
  return f;
}

std::string_view envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

}  // namespace

std::string ProfileName(Profile p) {
  switch (p) {
    case Profile::kTrueColor:
      return "TrueColor";
    case Profile::kANSI256:
      return "ANSI256";
    case Profile::kANSI:
      return "ANSI";
    case Profile::kAscii:
      return "Ascii";
  }
  return "Unknown";
}

// Order matters. An empty or dumb TERM is checked first, so TERM=dumb with COLORTERM=truecolor
// gives Ascii, while COLORTERM=24bit wins over a TERM ending in 256color.
Profile DetectProfile(std::string_view colorterm, std::string_view term) {
  std::string ct = base::ToLowerASCII(base::TrimSpace(colorterm));
  std::string t = base::ToLowerASCII(base::TrimSpace(term));
  if (t.empty() || t == "dumb") return Profile::kAscii;
  if (ct == "truecolor" || ct == "24bit") return Profile::kTrueColor;
  if (base::HasSuffix(t, "256color")) return Profile::kANSI256;
  if (base::HasSuffix(t, "direct")) return Profile::kTrueColor;
  return Profile::kANSI;
}

Profile ColorProfile() {
  std::call_once(detectOnce(), [] {
    int expected = -1;
    const auto p = static_cast<int>(DetectProfile(envOrEmpty("COLORTERM"), envOrEmpty("TERM")));
    // Stores the detected value only while the held value is still -1.
    held().compare_exchange_strong(expected, p);
  });
  return static_cast<Profile>(held().load());
}

void SetColorProfile(Profile p) {
  // Mark detection as done so a later first read cannot overwrite this.
  std::call_once(detectOnce(), [] {});
  held().store(static_cast<int>(p));
}

}  // namespace trel::style
