/*
 * Checks the form of the compiled-in settings, then the addresses built from them.
 */
#include "sheet/service.h"

#include <gtest/gtest.h>

#include <string>

#include "sheet/links.h"

namespace glimro::sheet {
namespace {

TEST(Service, SettingsHaveTheirForm) {
  for (std::string_view host : {sheetsHost(), filesHost()}) {
    EXPECT_FALSE(host.empty());
    // A scheme, port, path or user name in a host would shift the parts of each address built
    // around it.
    EXPECT_EQ(host.find_first_of("/:@?# "), std::string_view::npos) << host;
  }
  ASSERT_EQ(documentID().size(), 44u);
  EXPECT_EQ(documentID().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string_view::npos)
      << documentID();
}

TEST(Service, AddressesAreSafeHttpsLinksIntoTheDocument) {
  const std::string document =
      "https://" + std::string(sheetsHost()) + "/spreadsheets/d/" + std::string(documentID());
  // Tab ids are written out as numbers, so a changed constant fails here.
  struct {
    std::string got, want;
  } cases[] = {
      {exportURL(), document + "/export?format=xlsx"},
      {sheetLink(kMainSheetID), document + "/edit#gid=0"},
      {sheetLink(kSingleSheetID), document + "/edit#gid=1062072438"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
    // Coming back unchanged means that safeURL accepts the address and finds nothing to trim.
    EXPECT_EQ(safeURL(c.got), c.got);
  }
}

}  // namespace
}  // namespace glimro::sheet
