#include "config/datafile.hpp"

#include <gtest/gtest.h>

#include "file_helpers.hpp"

#include <span>
#include <string>
#include <vector>

namespace trel::config {
namespace {

// What a text reads as: the document written again, or the error.
std::string readAs(std::string_view text) {
  Data d;
  const base::Status st = DecodeData(text, d);
  return st.ok() ? EncodeData(d) : "error: " + st.error().text();
}

// The same text read as the store reads its file: held open and read
// through in pieces, else read whole. `kept`: entries left in the file.
std::string readHeldAs(const std::string& text, size_t* kept = nullptr) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path("data.json"), text);
  base::Result<HeldFile> file = OpenHeldFile(dir.Path("data.json"), kMaxDataFileBytes);
  if (!file.ok()) return "error: " + file.error().text();
  Data d;
  if (!DecodeWrittenData(TextSource::Held(std::move(file->fd), file->stamp, kMaxDataFileBytes), d)) {
    return readAs(text);
  }
  if (kept != nullptr) {
    *kept = 0;
    for (size_t i = 0; i < d.History.size(); ++i) *kept += d.History.SavedPiece(i).fd >= 0 ? 1 : 0;
  }
  return EncodeData(d);
}

// The same text with a member no reader knows put first: read by the
// reader that checks every value, where the one-pass reader takes only
// what it knows.
std::string withUnknownMember(std::string_view text) {
  const size_t brace = text.find('{');
  return std::string(text.substr(0, brace + 1)) + "\"zzUnknown\": [0], " + std::string(text.substr(brace + 1));
}

// Outputs whose escapes fall at every offset of an 8-byte block, beside
// every byte the writer escapes and text of every UTF-8 length.
Data fixture() {
  Data d;
  Device dev;
  dev.Name = "core \"sw\" <1>";
  dev.Host = "10.0.0.1";
  dev.Secret = "enc:AAAA";
  dev.Notes = "tab\there & \\ back";
  d.Devices.push_back(dev);
  Template t;
  t.Name = "t";
  t.Commands = {"show run | inc \"x\"", "", "\x01\x1f"};
  d.Templates.push_back(t);
  Template unset;
  unset.Name = "u";
  unset.CommandsSet = false;
  d.Templates.push_back(unset);
  d.TemplatesSet = true;
  d.HistorySet = true;
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  const std::vector<std::string> outputs = {
      "",
      "plain",
      controls + "\x7f",
      "\"\\/<>&",
      "\u00e9 \u4e2d \U0001F600 \u2028\u2029 end",
      "replaced \uFFFD",
  };
  auto add = [&](std::string out) {
    HistoryEntry e;
    e.Time = *base::ParseRFC3339("2026-12-15T20:11:27.5+05:30");
    e.Device = "sw1";
    e.Command = "show \"int\"";
    e.Status = "ok";
    e.DurationMS = 412;
    e.ExitCode = -1;
    e.Output = std::move(out);
    d.History.push_back(std::move(e));
  };
  for (const std::string& o : outputs) add(o);
  for (size_t at = 0; at < 17; ++at) add(std::string(at, 'a') + "\n" + std::string(17 - at, 'b') + "\"");
  std::string longOut;
  while (longOut.size() < 20000) longOut += "Gi1/0/12    uplink \"core\"     connected  trunk  a-full\n";
  add(longOut);
  return d;
}

// A document written, read back and written again gives the same bytes,
// and the same records, by either reader.
// A history exported in pieces is the text made whole, however the pieces
// fall; a write that fails ends it with that error.
TEST(DataFile, AHistoryInPiecesIsTheWholeText) {
  std::vector<HistoryEntry> list(40);
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].Time.unix_nanos = (1'800'000'000LL + static_cast<int64_t>(i)) * 1'000'000'000LL;
    list[i].Device = "sw-" + std::to_string(i);
    list[i].Command = "show run";
    list[i].Status = "ok";
    list[i].Output = std::string(8000 + i, static_cast<char>('a' + i % 26)) + "\"\n\t";
  }
  std::vector<const HistoryEntry*> rows;
  for (const HistoryEntry& e : list) rows.push_back(&e);
  for (const size_t n : {size_t{0}, size_t{1}, list.size()}) {
    const std::span<const HistoryEntry* const> some(rows.data(), n);
    std::string joined;
    int pieces = 0;
    ASSERT_TRUE(EncodeHistoryTo(some, [&](std::string_view p) {
                  joined.append(p);
                  ++pieces;
                  return base::Status{};
                }).ok());
    EXPECT_EQ(joined, EncodeHistory(some)) << n;
    if (n == list.size()) {
      EXPECT_GT(pieces, 1);
    }
  }
  int calls = 0;
  const base::Status failed = EncodeHistoryTo(rows, [&](std::string_view) -> base::Status {
    ++calls;
    return base::Error("disk full");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "disk full");
  EXPECT_EQ(calls, 1);
}

TEST(DataFile, WrittenTextReadsBackByteForByte) {
  const Data d = fixture();
  const std::string text = EncodeData(d);
  Data back;
  ASSERT_TRUE(DecodeData(text, back).ok());
  EXPECT_EQ(EncodeData(back), text);
  EXPECT_EQ(back.Devices, d.Devices);
  EXPECT_EQ(back.Templates, d.Templates);
  ASSERT_EQ(back.History.size(), d.History.size());
  for (size_t i = 0; i < d.History.size(); ++i) {
    EXPECT_EQ(back.History[i].Output, d.History[i].Output) << i;
    EXPECT_EQ(back.History[i].Command, d.History[i].Command);
    EXPECT_EQ(back.History[i].Time, d.History[i].Time);
  }
  EXPECT_EQ(readAs(withUnknownMember(text)), text);
  size_t inFile = 0;
  EXPECT_EQ(readHeldAs(text, &inFile), text);
  EXPECT_EQ(inFile, d.History.size());
}

// Texts the program never writes: escapes of every kind, what only the
// checking reader repairs or refuses, and errors anywhere in the text,
// read alike whichever reader takes them.
TEST(DataFile, EitherReaderReadsATextAlike) {
  const std::vector<std::string> texts = {
      R"({"history": [{"output": "a\/b\u00e9\u00E9\ud83d\ude00\u0000\b\f\r\n\t\"\\"}]})",
      R"({"history": [{"output": "lone \ud800 and \udc00 \ud800\u0041"}]})",
      "{\"history\": [{\"output\": \"bad \xff byte\"}]}",
      R"({"history": [{"Output": "case", "out\u0070ut": "escaped key"}]})",
      R"({"history": [{"time": "2026-12-15T20:11:27.5+05:30", "exitCode": null, "output": null}]})",
      R"({"history": [{"time": "10000-01-01T00:00:00Z"}]})",
      R"({"history": [{"output": "a"}], "history": null, "templates": [{"name": "t", "commands": null}]})",
      R"({"history": [{"durationMs": -0}]})",
      R"({"history": [{"durationMs": 1.0}]})",
      R"({"history": [{"durationMs": 12345678901234567890}]})",
      R"({"settings": {"maxHistory": 2147483648}})",
      R"({"settings": {"maxHistory": -2147483648, "theme": null}})",
      R"({"devices": [{"name": "a", "port": "22"}]})",
      R"({"history": [true]})",
      R"({"history": [{"output": "x"}]} x)",
      R"({"history": [{"output": "x"}]} {})",
      R"({"history": [{"output": "a"} {"output": "b"}]})",
      R"({"history": [{"output": "a",}]})",
      R"({"history": [{"output": "a" "time": "b"}]})",
      R"({"history": [{"output": "unterminated}]})",
      "{\"history\": [{\"output\": \"raw\ttab\"}]}",
      R"({"history": [{"output": "\x41"}]})",
      R"({"history": [{"output": "a"}], "docVersion": tru})",
  };
  for (const std::string& t : texts) {
    EXPECT_EQ(readAs(t), readAs(withUnknownMember(t))) << t;
    EXPECT_EQ(readHeldAs(t), readAs(t)) << t;
  }
  // The one-pass reader's refusal costs nothing of the checking reader's
  // repairs and errors.
  EXPECT_NE(readAs(texts[1]).find("\"output\": \"lone \uFFFD and \uFFFD \uFFFDA\""), std::string::npos)
      << readAs(texts[1]);
  EXPECT_EQ(readAs(texts[14]), "error: invalid character 'x' after top-level value");
  EXPECT_EQ(readAs(texts[16]), "error: invalid character '{' after array element");
}

// A history entry is saved from the text it was read from only when that
// text is byte for byte what the writer makes of it; any other spelling,
// however close, is read field by field and written anew. Either way the
// document reads and writes alike by both readers, and as its decoded
// fields would be written.
TEST(DataFile, OnlyTheWritersOwnFormOfAnEntryIsSavedFromItsText) {
  Data d;
  d.HistorySet = true;
  HistoryEntry e;
  e.Time = *base::ParseRFC3339("2026-12-15T20:11:27.5+05:30");
  e.Device = "sw1";
  e.Host = "10.0.0.1:22";
  e.Command = "show \"int\"";
  e.Source = "exec";
  e.Status = "ok";
  e.DurationMS = 412;
  e.ExitCode = 3;
  e.Output = "a\"b<c>&\n\u2028\u2029\x01 \u00e9 \U0001F600";
  d.History.push_back(e);
  const std::string text = EncodeData(d);
  // Each case: what is changed in the text, and whether the entry is still
  // the writer's own form.
  struct Case {
    std::string from, to;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"20:11:27.5+05:30", "20:11:27+00:00", true},  // a time the writer would spell otherwise, kept as read
      {"\\u003c", "\\u003C", false},
      {"\\u003c", "<", false},
      {"\\u0026", "&", false},
      {"\\u2028", "\u2028", false},
      {"\\u0001", "\\u0001\\/", false},
      {"\\u0001", "\\u0001\\ufffd", false},
      {"\u00e9", "\\u00e9", false},
      {"a\\\"b", "a\\u0022b", false},
      {"\\n", "\\u000a", false},
      {"\"exitCode\": 3", "\"exitCode\": 0", false},
      {"\"exitCode\": 3", "\"exitCode\": 03", false},
      {"\"exitCode\": 3", "\"exitCode\": 3.0", false},
      {"\"durationMs\": 412", "\"durationMs\": -0", false},
      {"\"durationMs\": 412", "\"durationMs\": 412e0", false},
      {"\"durationMs\": 412", "\"durationMs\": 99999999999999999999", false},
      {"\"exitCode\": 3", "\"exitCode\": 2147483648", false},
      {"\"device\": \"sw1\"", "\"device\":  \"sw1\"", false},
      {"\"device\": \"sw1\"", "\"Device\": \"sw1\"", false},
      {"\"device\": \"sw1\",\n      \"host\": \"10.0.0.1:22\"", "\"host\": \"10.0.0.1:22\",\n      \"device\": \"sw1\"",
       false},
      {"\"status\": \"ok\",", "\"status\": \"ok\",\n      \"output\": \"\",", false},
      {"\n      \"command\"", "\n\t\"command\"", false},
      {"2026-12-15", "2026\\u002d12-15", false},
      {"2026-12-15", "yesterday", false},
      {"\"sw1\"", "\"sw1\\u0000\"", true},
      {"\"sw1\"", "\"sw1\t\"", false},
  };
  for (const Case& c : cases) {
    std::string t = text;
    if (!c.from.empty()) {
      const size_t at = t.find(c.from);
      ASSERT_NE(at, std::string::npos) << c.from;
      t.replace(at, c.from.size(), c.to);
    }
    EXPECT_EQ(readAs(t), readAs(withUnknownMember(t))) << t;
    size_t inFile = 0;
    EXPECT_EQ(readHeldAs(t, &inFile), readAs(t)) << t;
    EXPECT_EQ(inFile, c.kept ? 1u : 0u) << t;
    Data back;
    if (!DecodeData(t, back).ok()) continue;
    ASSERT_EQ(back.History.size(), 1u) << t;
    EXPECT_EQ(!back.History.SavedText(0).empty(), c.kept) << t;
    if (c.kept) {
      EXPECT_EQ(EncodeData(back), t);
    }
    Data fields = back;
    (void)fields.History.Edit();
    EXPECT_TRUE(fields.History.SavedText(0).empty());
    EXPECT_EQ(EncodeData(back), EncodeData(fields)) << t;
  }
  Data back;
  ASSERT_TRUE(DecodeData(text, back).ok());
  EXPECT_EQ(back.History[0], e) << "the text decoded when first read";
}

}  // namespace
}  // namespace trel::config
