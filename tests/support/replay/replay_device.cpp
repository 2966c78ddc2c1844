// A replaying network device for the tests: plays one platform of
// platforms.hpp on standard input and output, byte for byte as that maker's
// device sends it (its own echo, CR LF line ends, its pager and erase bytes,
// questions that take one key or a line).
//
//   trel_replay_device PLATFORM
//   trel_replay_device --platform-file FILE   (the platform's id in FILE)
//
// On a terminal it switches it to raw mode, as devices do: nothing is echoed
// or translated but by the device itself.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/replay/platforms.hpp"

namespace {

using trel::testing::replay::Mode;
using trel::testing::replay::Platform;

class Device {
 public:
  explicit Device(const Platform& p) : p_(p) {}

  int run() {
    if (!p_.greeting.empty()) {
      out(p_.greeting);
      if (key() < 0) return 0;
      out("\r\n");
    }
    prompt();
    while (true) {
      std::string line;
      if (!readLine(line)) return 0;
      if (!command(trim(line))) return 0;
      prompt();
    }
  }

 private:
  static std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
  }

  void out(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(1, s.data() + off, s.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(0);
      off += static_cast<size_t>(n);
    }
  }

  // The next byte typed; -1 at the end of input.
  int key() {
    unsigned char c = 0;
    while (true) {
      ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      return n == 1 ? c : -1;
    }
  }

  // A line as typed, echoed as it comes. CR, LF, CR LF and CR NUL each end
  // one line. False at the end of input.
  bool readLine(std::string& line) {
    line.clear();
    while (true) {
      int c = key();
      if (c < 0) return false;
      if (afterCR_ && (c == '\n' || c == 0)) {
        afterCR_ = false;
        continue;
      }
      afterCR_ = c == '\r';
      if (c == '\r' || c == '\n') {
        out("\r\n");
        return true;
      }
      if (c == 0x03) {
        out("^C\r\n");
        line.clear();
        return true;
      }
      if (c == 0x7f || c == 0x08) {
        if (!line.empty()) {
          line.pop_back();
          out("\b \b");
        }
        continue;
      }
      if (c < 0x20) continue;
      line.push_back(static_cast<char>(c));
      out(std::string(1, static_cast<char>(c)));
    }
  }

  // A prompt's lines end in CR LF, as every output line.
  void prompt() { out(lines(p_.prompt[static_cast<int>(mode_)])); }

  static std::string lines(const std::string& text) {
    std::string s;
    for (char c : text) {
      if (c == '\n') s += '\r';
      s += c;
    }
    return s;
  }

  // Lines of output, paged as the platform pages them.
  void print(const std::vector<std::string>& text) {
    const int total = static_cast<int>(text.size());
    for (int i = 0; i < total; ++i) {
      out(lines(text[static_cast<size_t>(i)]) + "\r\n");
      const int shown = i + 1;
      if (p_.pageLines > 0 && shown % p_.pageLines == 0 && shown < total) {
        const std::string more = trel::testing::replay::pagerText(p_, shown, total);
        out(more);
        int k = key();
        if (k < 0) ::_exit(0);
        out(trel::testing::replay::eraseBytes(p_.erase, more.size()));
        if (k == 'q' || k == 'Q' || k == 0x03) return;
      }
    }
  }

  void ask() {
    const auto& q = p_.question;
    out(lines(q.text));
    bool yes = false;
    if (q.oneKey) {
      int k = key();
      if (k < 0) ::_exit(0);
      if (k >= 0x20 && k < 0x7f) out(std::string(1, static_cast<char>(k)));
      out("\r\n");
      yes = k == 'y' || k == 'Y';
    } else {
      std::string answer;
      if (!readLine(answer)) ::_exit(0);
      answer = trim(answer);
      yes = answer.empty() || answer == "y" || answer == "Y" || answer == "yes";
    }
    if (yes) print(q.after);
  }

  // False when the session ends.
  bool command(const std::string& cmd) {
    const auto reply = trel::testing::replay::Respond(p_, mode_, cmd);
    if (reply.ends) return false;
    if (reply.asks) {
      ask();
    } else {
      print(reply.lines);
    }
    mode_ = reply.mode;
    return true;
  }

  const Platform& p_;
  Mode mode_ = Mode::kExec;
  bool afterCR_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::string id = argc > 1 ? argv[1] : "";
  if (id == "--platform-file" && argc > 2) {
    std::ifstream in(argv[2]);
    std::getline(in, id);
  }
  const Platform* p = trel::testing::replay::FindPlatform(id);
  if (p == nullptr) {
    std::fprintf(stderr, "replay device: unknown platform \"%s\"\n", id.c_str());
    return 2;
  }
  termios saved{};
  const bool tty = ::tcgetattr(0, &saved) == 0;
  if (tty) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
  }
  const int rc = Device(*p).run();
  if (tty) ::tcsetattr(0, TCSANOW, &saved);
  return rc;
}
