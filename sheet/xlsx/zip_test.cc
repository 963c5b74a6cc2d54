/*
 * Exercises the reading of ZIP archives built in memory: what gets listed and streamed, what is
 * refused, and with which error text. A test makes its bytes with makeZip, in some cases
 * overwrites header fields, then opens them with openZip and streams members, mostly through
 * readAll. The ahead tests feed the same bytes piece by piece to a zipInflateAhead and hang it on
 * the archive, expecting the data and failures that a plain read gives. An archive, its entries
 * and its readers look into the test's own byte string, so that string has to outlive them
 * unchanged.
 */
#include "sheet/xlsx/zip.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sheet/xlsx/zip_ahead.h"
#include "sheet/xlsx/zip_format.h"
#include "sheet/xlsx/zip_writer_test_util.h"

namespace glimro::sheet {
namespace {

using testing::makeZip;
using testing::zipMember;

// Reads a member to its end in pieces of `piece` bytes.
result<std::string> readAll(const zipArchive& archive, const zipEntry& entry,
                            std::size_t piece = 4096, std::uint64_t limit = UINT64_MAX) {
  // A refusal at opening and a failure halfway through the stream come back alike, as the error of
  // one result, so a table of cases can compare texts without caring which step failed.
  result<zipReader> reader = zipReader::open(archive, entry, limit);
  if (!reader) return fail(reader.error());
  std::string out, buffer(piece, '\0');
  for (;;) {
    result<std::size_t> n = reader->read(buffer);
    if (!n) return fail(n.error());
    // Zero bytes is the only sign of the end, which is why `piece` must be at least 1: the buffer
    // given to read may not be empty.
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

// Overwrites four bytes in place, lowest byte first as ZIP fields are laid out: 1000 (0x3E8)
// becomes E8 03 00 00. The string must already hold all four, since nothing here grows it.
void patch32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}
void patch16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

// Exactly n bytes of numbered cells: repetitive enough to deflate well, yet changing along the
// way, so that lost, repeated or swapped pieces show up in a comparison. The last cell is cut
// where needed: pattern(25) joins three cells of 11 bytes and drops the final 8.
std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "<c r=\"A" + std::to_string(i) + "\"/>";
  s.resize(n);
  return s;
}

// An ahead fed `bytes` in pieces of `piece` through a buffer that grows as a download's body
// does, so that the bytes move now and then.
std::unique_ptr<zipInflateAhead> fedAhead(std::string_view bytes, std::size_t piece,
                                          std::size_t budget = kInflateAheadBytes) {
  // Each feed passes everything received so far, not just the new piece, as the ahead finds its
  // place by offsets from the archive's start. 250 bytes in pieces of 100 give feeds of 100, 200
  // and 250 bytes. The body may go away on return because the members held own their data.
  auto ahead = std::make_unique<zipInflateAhead>(budget);
  std::string body;
  while (body.size() < bytes.size()) {
    body.append(bytes.substr(body.size(), piece));
    ahead->feed(body);
  }
  return ahead;
}

// The ahead knows members by where their data begins, not by name, and that place comes from the
// local header: its 30 fixed bytes plus the lengths of its name and extra field. With an 8-byte
// name and no extra field, a header at 0 puts the data at 38.
bool heldAhead(const zipInflateAhead& ahead, std::string_view bytes, const zipEntry& entry) {
  return ahead.find(zipFormat::dataStart(bytes, entry.LocalHeaderOffset)) != nullptr;
}

TEST(Zip, ListsAndReadsStoredAndDeflatedMembers) {
  // The trailing comment keeps the end record from being simply the last 22 bytes, and its "PK"
  // resembles the start of a signature. The repeated name a.txt must stay two entries, told apart
  // by position.
  std::string big = pattern(300'000);
  std::string bytes = makeZip({zipMember("a.txt", "hello").stored(), zipMember("xl/big.xml", big),
                               zipMember("empty", ""), zipMember("a.txt", "again")},
                              "a comment PK");
  result<zipArchive> archive = openZip(bytes);
  ASSERT_TRUE(archive) << archive.error().Message;
  ASSERT_EQ(archive->Entries.size(), 4u);
  EXPECT_EQ(archive->Entries[0].Name, "a.txt");
  EXPECT_EQ(archive->Entries[0].Method, 0);
  EXPECT_EQ(archive->Entries[1].Name, "xl/big.xml");
  EXPECT_EQ(archive->Entries[1].UncompressedSize, big.size());
  EXPECT_EQ(archive->Entries[1].Method, 8);
  EXPECT_LT(archive->Entries[1].CompressedSize, big.size());
  EXPECT_EQ(archive->Entries[3].Name, "a.txt");

  // From one byte a read, through a size that divides nothing evenly, to a buffer larger than the
  // biggest member. The fallback "ERR" keeps a failed read of the empty member from passing as its
  // empty data.
  for (std::size_t piece : {1u, 7u, 65536u, 1u << 20}) {
    EXPECT_EQ(readAll(*archive, archive->Entries[0], piece).value_or("ERR"), "hello") << piece;
    EXPECT_EQ(readAll(*archive, archive->Entries[1], piece).value_or("ERR"), big) << piece;
    EXPECT_EQ(readAll(*archive, archive->Entries[2], piece).value_or("ERR"), "") << piece;
    EXPECT_EQ(readAll(*archive, archive->Entries[3], piece).value_or("ERR"), "again") << piece;
  }
}

TEST(Zip, ReadersOpenAtOnceKeepTheirOwnState) {
  std::string one = pattern(200'000), two = std::string(200'000, 'x');
  std::string bytes = makeZip({zipMember("1", one), zipMember("2", two)});
  result<zipArchive> archive = openZip(bytes);
  ASSERT_TRUE(archive);
  // The second round opens fresh readers after the first pair is destroyed, so anything left over
  // from an earlier reader would spoil its output.
  for (int round = 0; round < 2; ++round) {
    result<zipReader> a = zipReader::open(*archive, archive->Entries[0], UINT64_MAX);
    result<zipReader> b = zipReader::open(*archive, archive->Entries[1], UINT64_MAX);
    ASSERT_TRUE(a && b);
    std::string gotA, gotB, buffer(1000, '\0');
    // Goes on until both readers give 0 in the same pass. One that ends sooner is read again and
    // has to keep giving 0.
    for (bool more = true; more;) {
      more = false;
      for (auto [reader, got] : {std::pair{&*a, &gotA}, std::pair{&*b, &gotB}}) {
        result<std::size_t> n = reader->read(buffer);
        ASSERT_TRUE(n) << n.error().Message;
        got->append(buffer.data(), *n);
        more = more || *n > 0;
      }
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 200,000 bytes.
    EXPECT_TRUE(gotA == one) << "round " << round;
    EXPECT_TRUE(gotB == two) << "round " << round;
  }
}

TEST(Zip, LimitCutsTheStreamWithoutAnError) {
  std::string data = pattern(100'000);
  std::string bytes = makeZip({zipMember("d", data), zipMember("s", data).stored()});
  result<zipArchive> archive = openZip(bytes);
  ASSERT_TRUE(archive);
  for (const zipEntry& entry : archive->Entries) {
    // The first read offers far more room than the limit. In the next, 10 is no multiple of 3, so
    // some read must give less than its buffer holds. A limit equal to the size has to deliver the
    // whole member, with no error at the boundary.
    EXPECT_EQ(readAll(*archive, entry, 4096, 10).value_or("ERR"), data.substr(0, 10));
    EXPECT_EQ(readAll(*archive, entry, 3, 10).value_or("ERR"), data.substr(0, 10));
    EXPECT_EQ(readAll(*archive, entry, 4096, data.size()).value_or("ERR"), data);
  }
}

TEST(Zip, RefusesWhatIsNoArchive) {
  std::string good = makeZip({zipMember("a", "abc")});
  // Holds because this archive is made without a comment, leaving the end record at its fixed 22
  // bytes.
  std::size_t end = good.size() - 22;  // the end record
  // One directory entry is 46 fixed bytes plus its name, here the single letter "a", which makes
  // 47. Another name or a second member would move this offset and misplace the patches built on
  // it.
  std::size_t directory = good.size() - 22 - 47;
  struct {
    const char* Name;
    std::function<void(std::string&)> Damage;
    std::string_view Want;
  } cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "zip: not a valid zip file"},
      {"web page", [](std::string& b) { b = "<!DOCTYPE html><html><body>Sign in</body></html>"; },
       "zip: not a valid zip file"},
      {"end record cut", [](std::string& b) { b.resize(b.size() - 1); },
       "zip: not a valid zip file"},
      {"comment longer than the bytes", [&](std::string& b) { patch16(b, end + 20, 5); },
       "zip: not a valid zip file"},
      {"directory beyond the end record", [&](std::string& b) { patch32(b, end + 16, 1000); },
       "zip: not a valid zip file"},
      {"directory entry signature", [&](std::string& b) { b[directory] = 'X'; },
       "zip: not a valid zip file"},
      {"more entries than fit",
       [&](std::string& b) {
         // The end record counts entries twice, for this disk and in total. Both are changed so
         // that they agree, and the refusal comes from a second entry that the directory has no
         // room for.
         patch16(b, end + 8, 2);
         patch16(b, end + 10, 2);
       },
       "zip: not a valid zip file"},
      {"name running past the directory", [&](std::string& b) { patch16(b, directory + 28, 500); },
       "zip: not a valid zip file"},
      {"ZIP64 end record", [&](std::string& b) { patch32(b, end + 16, 0xFFFFFFFF); },
       "zip: ZIP64 archives are not supported"},
      {"ZIP64 member size", [&](std::string& b) { patch32(b, directory + 24, 0xFFFFFFFF); },
       "zip: ZIP64 archives are not supported"},
      {"second disk", [&](std::string& b) { patch16(b, end + 4, 1); },
       "zip: multi-disk archives are not supported"},
  };
  for (const auto& c : cases) {
    // Damage works on a copy, so each case starts from the sound archive and has just one thing
    // wrong.
    std::string bytes = good;
    c.Damage(bytes);
    result<zipArchive> archive = openZip(bytes);
    // "opened" stands in for a text when no error came, so a wrongly accepted archive fails the
    // comparison and says so.
    EXPECT_EQ(archive ? "opened" : archive.error().Message, c.Want) << c.Name;
  }
}

TEST(Zip, MemberFailuresCarryTheLibraryText) {
  // The members are named under xl/ because the ahead passes over others whose end it knows, and
  // the second read of each case would then show nothing new.
  std::string data = pattern(50'000);
  std::string deflated = testing::deflateRaw(data);
  struct {
    const char* Name;
    zipMember Member;
    std::string_view Want;
  } cases[] = {
      {"unsupported method", zipMember("xl/m", data).method(12),
       "zip: unsupported compression method 12"},
      {"wrong checksum, deflated", zipMember("xl/m", data).crc(1234), "zip: checksum error"},
      {"wrong checksum, stored", zipMember("xl/m", data).stored().crc(1234), "zip: checksum error"},
      {"declared too small", zipMember("xl/m", data).declared(1000),
       "zip: member is larger than its declared size"},
      {"declared too large", zipMember("xl/m", data).declared(60'000),
       "zip: member is smaller than its declared size"},
      {"stored, declared too large", zipMember("xl/m", data).stored().declared(60'000),
       "zip: member is smaller than its declared size"},
      {"deflate data cut short",
       zipMember("xl/m", data).raw(deflated.substr(0, deflated.size() / 2)),
       "zip: member data is cut short"},
      {"not deflate data", zipMember("xl/m", data).raw(std::string(100, '\xff')),
       "zip: corrupt deflate data"},
  };
  for (const auto& c : cases) {
    std::string bytes = makeZip({c.Member});
    result<zipArchive> archive = openZip(bytes);
    ASSERT_TRUE(archive) << c.Name;
    // The same whether the member was inflated ahead or not.
    std::unique_ptr<zipInflateAhead> ahead = fedAhead(bytes, 1000);
    // Null comes first, for the plain read. A wrong declared CRC-32 must fail with the ahead too,
    // which works out its own from the bytes it made.
    const zipInflateAhead* const aheads[] = {nullptr, ahead.get()};
    for (const zipInflateAhead* a : aheads) {
      archive->Ahead = a;
      result<std::string> got = readAll(*archive, archive->Entries[0]);
      EXPECT_EQ(got ? "read" : got.error().Message, c.Want) << c.Name << (a ? ", ahead" : "");
    }
  }
}

TEST(Zip, LocalHeaderAndDataMustLieInsideTheBytes) {
  std::string bytes = makeZip({zipMember("a", pattern(1000))});
  result<zipArchive> archive = openZip(bytes);
  ASSERT_TRUE(archive);
  struct {
    const char* Name;
    std::function<void(zipEntry&)> Damage;
  } cases[] = {
      {"offset past the end", [](zipEntry& e) { e.LocalHeaderOffset = 1u << 30; }},
      {"offset into the directory", [&](zipEntry& e) { e.LocalHeaderOffset = bytes.size() - 30; }},
      {"data past the end", [](zipEntry& e) { e.CompressedSize = 1u << 30; }},
  };
  for (const auto& c : cases) {
    // Only a copy of the entry is altered, while archive and bytes stay sound, so the refusal has
    // to come from zipReader::open checking the entry against the bytes.
    zipEntry entry = archive->Entries[0];
    c.Damage(entry);
    result<zipReader> reader = zipReader::open(*archive, entry, UINT64_MAX);
    EXPECT_EQ(reader ? "opened" : reader.error().Message, "zip: not a valid zip file") << c.Name;
  }
}

TEST(Zip, BombWithALyingSizeStopsAtTheDeclaredSize) {
  // 4 MiB of zeros in a few KiB, declared as 4 KiB.
  std::string bytes =
      makeZip({zipMember("bomb", std::string(4 << 20, '\0')).declared(4096).level(1)});
  result<zipArchive> archive = openZip(bytes);
  ASSERT_TRUE(archive);
  result<zipReader> reader = zipReader::open(*archive, archive->Entries[0], UINT64_MAX);
  ASSERT_TRUE(reader);
  std::string buffer(1024, '\0');
  std::uint64_t delivered = 0;
  // With 1024-byte reads the 4096 declared bytes take at least four rounds before the error. The
  // bound of 100 ends the test even if the reader never fails, and the total below then gives it
  // away.
  for (int i = 0; i < 100; ++i) {
    result<std::size_t> n = reader->read(buffer);
    if (!n) {
      EXPECT_EQ(n.error().Message, "zip: member is larger than its declared size");
      break;
    }
    // A 0 here would mean that the stream ended normally, hiding that the member holds more than
    // it declares.
    ASSERT_GT(*n, 0u);
    delivered += *n;
  }
  EXPECT_EQ(delivered, 4096u);
}

TEST(ZipAhead, InflatesTheMembersUnderXlAsTheirBytesArrive) {
  const std::vector<zipMember> members = {
      zipMember("docProps/app.xml", pattern(2000)),
      zipMember("xl/styles.xml", pattern(3000)).stored(),
      zipMember("xl/worksheets/sheet1.xml", pattern(300'000)),
      zipMember("xl/workbook.xml", pattern(700)).sizesAfter(),
      zipMember("xl/sharedStrings.xml", pattern(200'000)).sizesAfter(false),
      zipMember("[Content_Types].xml", pattern(500)).sizesAfter(),
      zipMember("xl/_rels/workbook.xml.rels", ""),
  };
  const std::string bytes = makeZip(members);
  result<zipArchive> archive = openZip(bytes);
  ASSERT_TRUE(archive);
  // Single bytes split every header, descriptor and deflate stream at each possible place, so the
  // walk must wait and resume everywhere; the last size delivers the archive in one feed.
  for (std::size_t piece : {std::size_t{1}, std::size_t{100}, std::size_t{16384}, bytes.size()}) {
    std::unique_ptr<zipInflateAhead> ahead = fedAhead(bytes, piece);
    archive->Ahead = ahead.get();
    for (std::size_t i = 0; i < members.size(); ++i) {
      const zipEntry& entry = archive->Entries[i];
      // Stored members are never held, and neither is [Content_Types].xml, though the walk must
      // inflate it to learn where it ends and reach the member behind it. An empty deflate member
      // does count as held: find gives a pointer to it, with empty data.
      const bool wanted = entry.Name.starts_with("xl/") && entry.Method == 8;
      EXPECT_EQ(heldAhead(*ahead, bytes, entry), wanted) << entry.Name << ", pieces of " << piece;
      EXPECT_EQ(readAll(*archive, entry).value_or("ERR"), members[i].Data)
          << entry.Name << ", pieces of " << piece;
    }
  }
}

TEST(ZipAhead, ItsBudgetBoundsTheBytesMade) {
  const std::vector<zipMember> members = {
      zipMember("xl/a.xml", pattern(50'000)),               // larger than the budget
      zipMember("xl/b.xml", pattern(5000)),                 // made
      zipMember("xl/c.xml", pattern(50'000)).sizesAfter(),  // spends the rest: the walk stops
      zipMember("xl/d.xml", pattern(100)),
  };
  const std::string bytes = makeZip(members);
  result<zipArchive> archive = openZip(bytes);
  ASSERT_TRUE(archive);
  // Of the 20,000 bytes, a.xml takes none: its local header declares 50,000, so it is skipped.
  // b.xml takes 5000 and leaves 15,000. c.xml has no size up front, gets those 15,000 as room,
  // fills them and finds no budget to grow, which stops the walk before d.xml, small as it is.
  std::unique_ptr<zipInflateAhead> ahead = fedAhead(bytes, 4096, 20'000);
  archive->Ahead = ahead.get();
  const bool held[] = {false, true, false, false};
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(heldAhead(*ahead, bytes, archive->Entries[i]), held[i]) << members[i].Name;
    // Held or not, every member reads back whole, since the reader inflates for itself what the
    // ahead lacks.
    EXPECT_EQ(readAll(*archive, archive->Entries[i]).value_or("ERR"), members[i].Data)
        << members[i].Name;
  }
}

TEST(ZipAhead, TheReaderTakesOnlyWhatTheDirectoryAgreesWith) {
  // The local header and data are sound; the central directory says otherwise.
  constexpr std::size_t kMethod = 10, kCRC = 16, kCompressed = 20, kSize = 24;
  // Builds a damage that replaces one directory field by a function of its old value, so the cases
  // need not know the real checksum or sizes. The inner lambda captures by copy because `field`
  // and `f` are gone once this call returns.
  auto change32 = [](std::size_t field, std::function<std::uint32_t(std::uint32_t)> f) {
    return [=](std::string& b, std::size_t entry) {
      patch32(b, entry + field, f(zipFormat::u32(b, entry + field)));
    };
  };
  struct {
    const char* Name;
    std::function<void(std::string&, std::size_t)> Damage;
    std::string_view Want;
  } cases[] = {
      {"another checksum", change32(kCRC, [](std::uint32_t v) { return v ^ 1; }),
       "zip: checksum error"},
      {"a smaller size", change32(kSize, [](std::uint32_t v) { return v - 1; }),
       "zip: member is larger than its declared size"},
      {"a larger size", change32(kSize, [](std::uint32_t v) { return v + 1; }),
       "zip: member is smaller than its declared size"},
      {"a compressed size that ends inside the stream",
       change32(kCompressed, [](std::uint32_t v) { return v / 2; }),
       "zip: member data is cut short"},
      {"stored", [](std::string& b, std::size_t entry) { patch16(b, entry + kMethod, 0); },
       "zip: member is smaller than its declared size"},
  };
  for (const auto& c : cases) {
    std::string bytes = makeZip({zipMember("xl/m.xml", pattern(50'000))});
    // The signature of a central directory entry; with a single member, its first occurrence is
    // taken as the entry to damage. The local header in front of the data keeps its true values.
    c.Damage(bytes, bytes.find("PK\x01\x02"));
    result<zipArchive> archive = openZip(bytes);
    ASSERT_TRUE(archive) << c.Name;
    std::unique_ptr<zipInflateAhead> ahead = fedAhead(bytes, 4096);
    // The ahead goes by the local header alone, so it holds the member in every case. Without this
    // check the second read could pass merely because there was nothing to take.
    EXPECT_TRUE(heldAhead(*ahead, bytes, archive->Entries[0])) << c.Name;
    const zipInflateAhead* const aheads[] = {nullptr, ahead.get()};
    for (const zipInflateAhead* a : aheads) {
      archive->Ahead = a;
      result<std::string> got = readAll(*archive, archive->Entries[0]);
      EXPECT_EQ(got ? "read" : got.error().Message, c.Want) << c.Name << (a ? ", ahead" : "");
    }
  }
}

}  // namespace
}  // namespace glimro::sheet
