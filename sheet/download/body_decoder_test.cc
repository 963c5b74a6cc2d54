/*
 * Checks bodyDecoder against streams made with zlib's own deflate. compress and sample produce the
 * input, and feedAll plays the download: it hands the stream over in pieces until the input ends,
 * the cap is reached or feed fails, then records what came out and whether the stream had ended.
 */
#include "sheet/download/body_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace glimro::sheet {
namespace {

// text compressed with a gzip header (windowBits 31) or a zlib one (15).
std::string compress(const std::string& text, int windowBits) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The single deflate call below must finish the stream, so the buffer has to hold the worst case
  // from the start.
  std::string out(deflateBound(&s, static_cast<uLong>(text.size())) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Text that compresses well, so that a small input decodes to much output.
std::string sample(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "row " + std::to_string(i % 97) + ";";
  s.resize(n);
  return s;
}

struct fed {
  bool ok = true;
  bool ended = false;
  std::string out;
};

// Feeds encoded in pieces of `piece` bytes, as reads from the network would.
fed feedAll(const std::string& encoded, std::size_t piece, std::size_t cap) {
  bodyDecoder d;
  fed r;
  // A piece of SIZE_MAX feeds everything at once, as substr stops at the end of the text; at then
  // becomes SIZE_MAX, which ends the loop.
  for (std::size_t at = 0; r.ok && at < encoded.size() && r.out.size() < cap; at += piece)
    r.ok = d.feed(std::string_view(encoded).substr(at, piece), r.out, cap);
  r.ended = d.ended();
  return r;
}

TEST(BodyDecoder, DecodesGzipAndZlibInAnyPieces) {
  // Far more than the 64 KiB that feed gives one inflate call, so a stream fed whole takes many
  // rounds within one feed.
  const std::string text = sample(1'000'000);
  struct {
    const char* name;
    int windowBits;
    std::size_t piece;
  } cases[] = {
      {"gzip whole", 31, SIZE_MAX}, {"gzip byte by byte", 31, 1}, {"gzip pieces", 31, 4093},
      {"zlib whole", 15, SIZE_MAX}, {"zlib pieces", 15, 777},
  };
  for (const auto& c : cases) {
    const fed r = feedAll(compress(text, c.windowBits), c.piece, SIZE_MAX);
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_TRUE(r.ended) << c.name;
    EXPECT_EQ(r.out, text) << c.name;
  }
}

TEST(BodyDecoder, StopsAtTheCapAndTellsABrokenStream) {
  const std::string text = sample(200'000);
  const std::string gz = compress(text, 31);

  // The cap is no multiple of 64 KiB: after two full rounds, 131,072 bytes, the last has room for
  // just 18,929.
  fed capped = feedAll(gz, SIZE_MAX, 150'001);
  EXPECT_TRUE(capped.ok);
  EXPECT_EQ(capped.out, text.substr(0, 150'001));

  // Running out of input is no error to feed, so only ended() tells a cut body from a whole one.
  fed cut = feedAll(gz.substr(0, gz.size() / 2), 1000, SIZE_MAX);
  EXPECT_TRUE(cut.ok);
  EXPECT_FALSE(cut.ended) << "half a stream must not count as the whole body";
  EXPECT_EQ(cut.out, text.substr(0, cut.out.size()));

  std::string corrupt = gz;
  // The trailer is eight bytes, the CRC-32 and then the length, so the text itself decodes in full
  // and the failure comes from the final check.
  corrupt[gz.size() - 6] ^= 0x55;  // inside the CRC-32 of the gzip trailer
  EXPECT_FALSE(feedAll(corrupt, SIZE_MAX, SIZE_MAX).ok);
  EXPECT_FALSE(feedAll("<html>not compressed</html>", SIZE_MAX, SIZE_MAX).ok);
}

TEST(BodyDecoder, KnowsWhichEncodingsItUndoes) {
  for (const char* yes : {"gzip", "GZip", " gzip ", "x-gzip", "deflate"})
    EXPECT_TRUE(bodyDecoder::decodes(yes)) << yes;
  // The value is compared as a whole, so a list such as "gzip, br" is not taken for gzip.
  for (const char* no : {"", "identity", "br", "gzip, br", "compress"})
    EXPECT_FALSE(bodyDecoder::decodes(no)) << no;
}

}  // namespace
}  // namespace glimro::sheet
