// Inflates a ZIP archive's members while its bytes are still arriving, so that the read
// after the download's end finds most of them done. The work is a guess made from the local
// headers alone; a zipReader takes a member from here only where the central directory
// agrees with it (see zipReader::open), and inflates it itself otherwise, so the read's
// results and failures are those it would have without. Nothing here fails: a member that
// cannot be inflated ahead is simply left to the read. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace glimro::sheet {

// Decompressed bytes made ahead for one archive: the parts of a workbook of a few thousand
// rows. A larger workbook gains little from the part or two that would fit, against the
// memory they would hold throughout its read.
inline constexpr std::size_t kInflateAheadBytes = 4 * 1024 * 1024;

// A deflate member inflated whole: its data began at Start in the archive, its deflate
// stream ended after Consumed bytes of it, and it gave Data, whose CRC-32 is CRC.
struct inflatedMember {
  std::uint64_t Start = 0;
  std::uint64_t Consumed = 0;
  std::uint32_t CRC = 0;
  std::string Data;
};

struct zipAheadWalk;

class zipInflateAhead {
 public:
  explicit zipInflateAhead(std::size_t budget = kInflateAheadBytes);
  ~zipInflateAhead();
  zipInflateAhead(const zipInflateAhead&) = delete;
  zipInflateAhead& operator=(const zipInflateAhead&) = delete;

  // Takes the archive's bytes received so far: each call's bytes begin with the last call's
  // (they may have moved). Inflates the members under xl/ whose data has arrived, in archive
  // order, within the budget; the view is not kept.
  void feed(std::string_view bytes) noexcept;

  // The member whose data begins at `start`, when it was inflated whole; else null.
  const inflatedMember* find(std::uint64_t start) const;

 private:
  bool step(std::string_view bytes);
  bool inflateMember(std::string_view bytes);

  std::unique_ptr<zipAheadWalk> Walk;
  std::vector<inflatedMember> Members;  // in archive order
  // Decompressed bytes that may still be made, kept or not: bounds both the memory held and
  // the work done on members the read may never need.
  std::size_t Budget;
};

}  // namespace glimro::sheet
