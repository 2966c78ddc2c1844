/*
 * Tests the sealing of secrets with AES-256-GCM into "enc:"-prefixed Base64 text, the opening of
 * stored values, the key file under a config directory, and the Base64 codec beneath them. Sealing
 * is pinned by a fixed known answer and, when node is on PATH, checked against an independent
 * decryptor. Opening is run over plain, short, malformed and altered inputs, each with its exact
 * error text. The key tests drive loadOrCreateKey on temporary directories, with eight forked
 * processes racing on a first start, and check the file's mode and content, and that a file that
 * cannot be used stays untouched.
 */
#include "config/secrets.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/base64.hpp"
#include "file_helpers.hpp"

namespace trel::config {
namespace {

using testing::Exists;
using testing::Mode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Fills the key with its own indices, 00 through 1f; the known-answer vector below was computed
// for exactly this key, so changing the pattern breaks that test.
Key countingKey() {
  Key k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

// Computed once with Node's crypto (aes-256-gcm, AAD "v1") for the key
// 00 01 .. 1f and the nonce a0 a1 .. ab.
constexpr const char* kVectorPlain = "p@ss wörd&<v1>";
constexpr const char* kVectorSealed = "enc:oKGio6SlpqeoqaqrllgPXmW8wQkQAaHvcUv+9fp9l6Oc/tYGV3kmio5pFQ==";

TEST(Secrets, KnownAnswerFixesNonceCiphertextTagOrderAndAAD) {
  Nonce nonce{};
  // Builds the nonce a0 through ab that the vector used; sealSecretWithNonce takes it in place of
  // a random one, so the sealed text is reproducible.
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0xa0 + i);
  auto sealed = sealSecretWithNonce(countingKey(), nonce, kVectorPlain);
  ASSERT_TRUE(sealed.ok()) << sealed.error().text();
  // Any change to the order of nonce, ciphertext and tag, or to the associated data, changes this
  // text, so both directions are checked against the same constant.
  EXPECT_EQ(*sealed, kVectorSealed);
  auto plain = openSecret(countingKey(), kVectorSealed);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(*plain, kVectorPlain);
}

// An independent AES-GCM implementation opens what we seal.
TEST(Secrets, NodeOpensWhatWeSeal) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not on PATH";
  Key key{};
  // A key other than countingKey, so the check does not lean on the vector's key; 7*i+3 peaks at
  // 220 for i = 31, so no byte wraps.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(7 * i + 3);
  const std::string secret = "héllo \"world\" & enc:";
  auto sealed = sealSecret(key, secret);
  ASSERT_TRUE(sealed.ok());
  // The script decodes the key from its first argument and drops the four-character "enc:" prefix
  // from the second. It takes the first 12 bytes as nonce and the last 16 as tag, sets the
  // associated data "v1", and prints the plaintext as hex, so quotes and non-ASCII bytes pass the
  // pipe unchanged.
  const std::string script =
      "const c=require('crypto');const k=Buffer.from(process.argv[1],'base64');"
      "const b=Buffer.from(process.argv[2].slice(4),'base64');"
      "const d=c.createDecipheriv('aes-256-gcm',k,b.subarray(0,12));d.setAAD(Buffer.from('v1'));"
      "d.setAuthTag(b.subarray(b.length-16));"
      "process.stdout.write(Buffer.concat([d.update(b.subarray(12,b.length-16)),d.final()]).toString('hex'))";
  // The sealed text is passed in single quotes; "enc:" and the Base64 alphabet hold no single
  // quote, so the shell passes it whole.
  const std::string cmd = "node -e \"" + script + "\" " + EncodeBase64(key.data(), key.size()) +
                          " '" + *sealed + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A failed authentication makes d.final() throw, node exits nonzero and pclose reports it.
  ASSERT_EQ(::pclose(p), 0);
  std::string hex;
  // Iterating as unsigned char keeps each UTF-8 byte of é as two hex digits instead of a
  // sign-extended value.
  for (unsigned char c : secret) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    hex += h;
  }
  EXPECT_EQ(out, hex);
}

TEST(Secrets, EverySealIsFreshAndOpensToTheSecret) {
  const Key key = countingKey();
  // Plain values that start with "enc:" are sealed like any other and must open back to
  // themselves.
  for (const std::string secret : {"pw", "enc:", "enc:looks-sealed", "x\n\ty"}) {
    auto a = sealSecret(key, secret);
    auto b = sealSecret(key, secret);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(a->starts_with("enc:"));
    EXPECT_NE(*a, *b) << "the nonce must differ between seals";
    // 12 nonce + len + 16 tag bytes in padded Base64.
    EXPECT_EQ(a->size(), 4 + (12 + secret.size() + 16 + 2) / 3 * 4);
    EXPECT_EQ(*openSecret(key, *a), secret);
    EXPECT_EQ(*openSecret(key, *b), secret);
  }
  // The empty secret stays empty instead of being sealed, and opening "" gives "" again.
  EXPECT_EQ(*sealSecret(key, ""), "");
}

TEST(Secrets, OpenCases) {
  const Key key = countingKey();
  struct Case {
    std::string stored;
    std::string plain;  // when ok
    std::string error;  // when it fails
  };
  // Eleven bytes are one short of the 12-byte nonce and count as truncated. Twelve bytes already
  // reach decryption and fail authentication, as do 27 bytes (12 + 15), one short of a tag.
  const std::string elevenBytes = "enc:" + EncodeBase64(std::vector<uint8_t>(11, 1));
  const std::string twelveBytes = "enc:" + EncodeBase64(std::vector<uint8_t>(12, 1));
  const std::string noTag = "enc:" + EncodeBase64(std::vector<uint8_t>(27, 1));
  const std::string garbage = "enc:" + EncodeBase64(std::vector<uint8_t>(40, 1));
  // Only the exact lowercase prefix "enc:" marks a sealed value; "enc" and "ENC:abcd" come back as
  // plain text.
  const Case cases[] = {
      {"", "", ""},
      {"plain pw", "plain pw", ""},
      {"enc", "enc", ""},
      {"ENC:abcd", "ENC:abcd", ""},
      {"enc:", "", "secret is truncated"},
      {elevenBytes, "", "secret is truncated"},
      {twelveBytes, "", "decrypt secret: cipher: message authentication failed"},
      {noTag, "", "decrypt secret: cipher: message authentication failed"},
      {garbage, "", "decrypt secret: cipher: message authentication failed"},
      {"enc:!!!!", "", "decode secret: illegal base64 data at input byte 0"},
      {"enc:AAA", "", "decode secret: illegal base64 data at input byte 0"},
      {"enc:AAAAA===", "", "decode secret: illegal base64 data at input byte 5"},
  };
  for (const Case& c : cases) {
    auto r = openSecret(key, c.stored);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.stored << ": " << r.error().text();
      EXPECT_EQ(*r, c.plain);
    } else {
      ASSERT_FALSE(r.ok()) << c.stored;
      EXPECT_EQ(r.error().text(), c.error) << c.stored;
    }
  }
}

// Changing any one character of the sealed text gives an error, never
// another secret (a change in the padding bits alone leaves the bytes
// and so the secret as they were).
TEST(Secrets, AlteredTextNeverOpensToAnotherSecret) {
  const Key key = countingKey();
  const std::string secret = "correct horse";
  const std::string sealed = *sealSecret(key, secret);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  // Starts at 4 so the prefix itself is never altered; '*' lies outside the Base64 alphabet and
  // must give a decode error.
  for (size_t i = 4; i < sealed.size(); ++i) {
    for (char repl : {'A', 'z', '+', '=', '*'}) {
      if (sealed[i] == repl) continue;
      std::string bad = sealed;
      bad[i] = repl;
      auto r = openSecret(key, bad);
      // A change confined to the padding bits can decode to the same bytes, so success is allowed
      // only when it yields the original secret.
      if (r.ok()) {
        EXPECT_EQ(*r, secret) << bad;
      } else {
        const std::string& t = r.error().text();
        EXPECT_TRUE(t.starts_with("decode secret: ") || t.starts_with("decrypt secret: ") ||
                    t == "secret is truncated")
            << t;
        // No error text may carry the plaintext.
        EXPECT_EQ(t.find(secret), std::string::npos);
      }
    }
  }
  Key other = key;
  // One flipped key bit must fail authentication, not decrypt to something else.
  other[0] ^= 1;
  auto r = openSecret(other, sealed);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "decrypt secret: cipher: message authentication failed");
}

TEST(KeyFile, FreshDirectoryGetsPrivate44CharacterKey) {
  TempDir dir;
  auto key = loadOrCreateKey(dir.path());
  ASSERT_TRUE(key.ok()) << key.error().text();
  const std::string text = ReadFile(dir.Path("key"));
  // 32 key bytes make (32 + 2) / 3 * 4 = 44 Base64 characters, written with no trailing newline.
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(Mode(dir.Path("key")), 0600u);
  EXPECT_EQ(text, EncodeBase64(key->data(), key->size()));
  // The second call must read the existing file instead of generating a new key.
  auto again = loadOrCreateKey(dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *key);
}

// Several first starts at once (a cron job beside the interface) agree on
// one key: none may overwrite the key another has begun to use.
TEST(KeyFile, ConcurrentFirstStartsShareOneKey) {
  TempDir dir;
  int fds[2];
  // fork passes the write end to every child; O_CLOEXEC acts only on exec.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  constexpr int kProcs = 8;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcs; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto key = loadOrCreateKey(dir.path());
      if (!key.ok()) ::_exit(1);
      // One write of 32 bytes is atomic on a pipe.
      ::_exit(::write(fds[1], key->data(), key->size()) == 32 ? 0 : 2);
    }
    pids.push_back(pid);
  }
  ::close(fds[1]);
  // The parent closed its write end above, so the read loop below ends at EOF once every child has
  // exited.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all;
  char buf[512];
  while (true) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Eight children times 32 bytes is 256, well within one 512-byte read buffer.
  ASSERT_EQ(all.size(), 32u * kProcs);
  const std::string first = all.substr(0, 32);
  for (int i = 1; i < kProcs; ++i) EXPECT_EQ(all.substr(32 * i, 32), first);
  EXPECT_EQ(ReadFile(dir.Path("key")),
            EncodeBase64(reinterpret_cast<const uint8_t*>(first.data()), first.size()));
}

TEST(KeyFile, SurroundingWhiteSpaceReadsAsTheSameKey) {
  const std::string text = EncodeBase64(countingKey().data(), 32);
  // Leading and trailing spaces, tabs and CR/LF around the Base64 text are ignored when reading.
  for (const std::string& content : {text + "\n", "  " + text + " \r\n", "\t" + text}) {
    TempDir dir;
    WriteFile(dir.Path("key"), content);
    auto key = loadOrCreateKey(dir.path());
    ASSERT_TRUE(key.ok()) << key.error().text();
    EXPECT_EQ(*key, countingKey());
    EXPECT_EQ(ReadFile(dir.Path("key")), content) << "a readable key file is never rewritten";
  }
}

TEST(KeyFile, BadKeyStopsNamingTheFileAndStaysAsItIs) {
  // Keys of 31 and 33 bytes decode but have the wrong length; the 43-character text is one Base64
  // character short.
  const std::string cases[] = {
      EncodeBase64(std::vector<uint8_t>(31, 9)),
      EncodeBase64(std::vector<uint8_t>(33, 9)),
      "this is not base64 at all!!!",
      EncodeBase64(countingKey().data(), 32).substr(0, 43),
  };
  for (const std::string& content : cases) {
    TempDir dir;
    WriteFile(dir.Path("key"), content);
    auto key = loadOrCreateKey(dir.path());
    ASSERT_FALSE(key.ok()) << content;
    EXPECT_EQ(key.error().text(),
              dir.path() + "/key is unreadable; remove the file to regenerate secrets");
    EXPECT_EQ(ReadFile(dir.Path("key")), content);
  }
}

TEST(KeyFile, EmptyFileIsRegeneratedPrivately) {
  TempDir dir;
  // An empty file counts as missing; starting at 0644 shows the regenerated file gets 0600.
  WriteFile(dir.Path("key"), "");
  ::chmod(dir.Path("key").c_str(), 0644);
  auto key = loadOrCreateKey(dir.path());
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_EQ(ReadFile(dir.Path("key")), EncodeBase64(key->data(), key->size()));
  EXPECT_EQ(Mode(dir.Path("key")), 0600u);
}

// Only a missing or empty file may be replaced: anything else that cannot be
// read would otherwise cost every stored secret.
TEST(KeyFile, UnreadableOrReadOnlyKeyIsNotRegenerated) {
  {
    TempDir dir;
    // A directory in the key's place is a read error and is never removed or replaced.
    std::filesystem::create_directory(dir.Path("key"));
    auto key = loadOrCreateKey(dir.path());
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().text(), "read " + dir.Path("key") + ": is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("key")));
  }
  {
    TempDir dir;
    const std::string text = EncodeBase64(countingKey().data(), 32);
    WriteFile(dir.Path("key"), text);
    ::chmod(dir.Path("key").c_str(), 0400);
    auto key = loadOrCreateKey(dir.path());
    ASSERT_TRUE(key.ok()) << key.error().text();
    EXPECT_EQ(*key, countingKey());
    EXPECT_EQ(Mode(dir.Path("key")), 0400u);
    EXPECT_EQ(ReadFile(dir.Path("key")), text);
  }
  {
    // A dangling symlink is not followed to create a key somewhere else.
    TempDir dir;
    // The link points at a path that does not exist, so following it would create a key there.
    std::filesystem::create_symlink(dir.Path("elsewhere"), dir.Path("key"));
    auto key = loadOrCreateKey(dir.path());
    ASSERT_FALSE(key.ok());
    EXPECT_FALSE(Exists(dir.Path("elsewhere")));
  }
}

TEST(Base64, RoundTripsAndSkipsLineBreaks) {
  // The first n of eight bytes (GCC 12 at -O3 for ARM takes a fill of the
  // unrolled loop's empty vector for an overflow).
  constexpr std::array<uint8_t, 8> kBytes = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};
  // n from 0 to 8 covers every remainder mod 3; n = 4, for example, gives (4 + 2) / 3 * 4 = 8
  // characters.
  for (size_t n = 0; n <= kBytes.size(); ++n) {
    const std::vector<uint8_t> bytes(kBytes.begin(), kBytes.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(*DecodeBase64(text), bytes);
  }
  EXPECT_EQ(EncodeBase64(std::vector<uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // CR and LF are skipped anywhere, even between the two padding characters.
  EXPECT_EQ(*DecodeBase64("Zm9v\r\nYg=\n="), (std::vector<uint8_t>{'f', 'o', 'o', 'b'}));
  // Missing padding is reported at byte 4, where the incomplete last group starts.
  EXPECT_EQ(DecodeBase64("Zm9vYg").error().text(), "illegal base64 data at input byte 4");
  // Data after the padding is reported at its own offset, 8.
  EXPECT_EQ(DecodeBase64("Zm9vYg==x").error().text(), "illegal base64 data at input byte 8");
  // A space is not skipped like a line break and is reported at offset 2.
  EXPECT_EQ(DecodeBase64("Zm 9v").error().text(), "illegal base64 data at input byte 2");
}

}  // namespace
}  // namespace trel::config
