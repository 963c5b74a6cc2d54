/*
 * Checks the hosts, document id and addresses of the service settings against the CONFIGURED_
 * macros, so that a change on one side alone fails here.
 */
#include "sheet/service.h"

#include <gtest/gtest.h>

#include <string>

#include "sheet/links.h"

namespace glimro::sheet {
namespace {

TEST(Service, SettingsAreTheConfiguredOnes) {
  EXPECT_EQ(sheetsHost(), CONFIGURED_SHEETS_HOST);
  EXPECT_EQ(filesHost(), CONFIGURED_FILES_HOST);
  EXPECT_EQ(documentID(), CONFIGURED_DOCUMENT_ID);
  // The addresses put a scheme before the host and a path after it, so a host that brought its own
  // slash, port or user part would change where they lead.
  for (std::string_view host : {sheetsHost(), filesHost()}) {
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find_first_of("/:@?# "), std::string_view::npos) << host;
  }
  ASSERT_EQ(documentID().size(), 44u);
  EXPECT_EQ(documentID().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string_view::npos)
      << documentID();
}

TEST(Service, AddressesAreSafeHttpsLinksIntoTheDocument) {
  // Spelt out from the configured values, not from the functions under test.
  const std::string document =
      "https://" CONFIGURED_SHEETS_HOST "/spreadsheets/d/" CONFIGURED_DOCUMENT_ID;
  struct {
    std::string got, want;
  } cases[] = {
      {exportURL(), document + "/export?format=xlsx"},
      {sheetLink(kMainSheetID), document + "/edit#gid=0"},
      {sheetLink(kSingleSheetID), document + "/edit#gid=1062072438"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want);
    // safeURL must hand each address back unchanged; one it altered would fail here.
    EXPECT_EQ(safeURL(c.got), c.got);
  }
}

}  // namespace
}  // namespace glimro::sheet
