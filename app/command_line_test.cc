/*
 * Checks parseCommandLine and usage through tables of argument lists, using the two real switch
 * sets rather than made-up ones. Successful cases compare the resulting values, refused ones the
 * exact complaint text. The remaining tests cover help requests, the required workbook switch of
 * the local set, and the layout of the usage summary.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace glimro::app {
namespace {

using outcome = commandLine::outcome;

// Brackets each argument in failure messages, so that an empty argument or one with spaces stays
// visible: {"", "-x"} shows as [][-x].
std::string show(const std::vector<std::string_view>& args) {
  std::string s;
  for (auto a : args) s += "[" + std::string(a) + "]";
  return s;
}

TEST(CommandLine, ParsesTheProgramsSwitches) {
  struct testCase {
    std::vector<std::string_view> args;
    bool noBrowser = false, noSingleInstance = false;
    std::string sessionFile = "";
  };
  // Fields left out of a case keep their defaults, which are also what the parser reports for
  // switches not given. The argument lists pair spellings that must agree, such as one or two
  // hyphens, and "=" or a separate argument for text.
  const testCase cases[] = {
      {{}},
      {{"-no-browser"}, true},
      {{"--no-browser"}, true},
      {{"-no-browser=false"}, false},
      {{"-no-browser", "-no-browser=0"}, false},  // the last one counts
      {{"--no-single-instance=T"}, false, true},
      {{"-no-browser=1", "-no-single-instance=True"}, true, true},
      {{"-session-file=D:\\s.json"}, false, false, "D:\\s.json"},
      {{"-session-file", "/tmp/s.json"}, false, false, "/tmp/s.json"},
      {{"--session-file", "/a=b"}, false, false, "/a=b"},
      {{"-session-file=a=b"}, false, false, "a=b"},
      {{"-session-file="}, false, false, ""},
      {{"-session-file", "-no-browser"}, false, false, "-no-browser"},  // the next argument
      // Parsing stops at the first argument that is not a switch, or after a lone "--".
      {{"extra", "-no-browser"}, false},
      {{"-", "-no-browser"}, false},
      {{"", "-no-browser"}, false},
      {{"-no-single-instance", "--", "-no-browser", "-port=1"}, false, true},
      {{"-no-browser", "x", "-bogus"}, true},
  };
  for (const auto& c : cases) {
    auto got = parseCommandLine(kProgramSwitches, c.args);
    // Stops the test here on a refusal, since the values of a malformed result are empty and
    // comparing them would only add noise.
    ASSERT_EQ(got.Outcome, outcome::run) << show(c.args) << ": " << got.Complaint;
    EXPECT_EQ(got.Values.flag("no-browser"), c.noBrowser) << show(c.args);
    EXPECT_EQ(got.Values.flag("no-single-instance"), c.noSingleInstance) << show(c.args);
    EXPECT_EQ(got.Values.text("session-file"), c.sessionFile) << show(c.args);
  }
}

TEST(CommandLine, AcceptsEveryBooleanSpelling) {
  for (std::string_view word : {"1", "t", "T", "true", "TRUE", "True"}) {
    // args holds only views, so this string must be a named variable that lives until parsing is
    // over.
    std::string arg = "-no-browser=" + std::string(word);
    std::vector<std::string_view> args{arg};
    // Outcome needs no check of its own: a refused word comes back with empty Values, and flag()
    // would then give false.
    EXPECT_TRUE(parseCommandLine(kProgramSwitches, args).Values.flag("no-browser")) << arg;
  }
  for (std::string_view word : {"0", "f", "F", "false", "FALSE", "False"}) {
    std::string arg = "-no-browser=" + std::string(word);
    // The plain switch comes first to turn the flag on, so a false result shows that the word
    // turned it off and is not just the default.
    std::vector<std::string_view> args{"-no-browser", arg};
    auto got = parseCommandLine(kProgramSwitches, args);
    // A refused word would also read as false through empty Values, so the outcome has to be
    // checked separately.
    EXPECT_EQ(got.Outcome, outcome::run) << arg;
    EXPECT_FALSE(got.Values.flag("no-browser")) << arg;
  }
}

TEST(CommandLine, RefusesMalformedArguments) {
  struct testCase {
    std::vector<std::string_view> args;
    std::string complaint;
  };
  // Complaints name the switch with one hyphen and without its value, however it was typed:
  // "-port=8080" is reported as -port. Syntax errors quote the whole argument instead, because no
  // name could be taken from it. Names are case-sensitive, which is why "-No-Browser" is unknown.
  const testCase cases[] = {
      {{"-port=8080"}, "flag provided but not defined: -port"},
      {{"--no-browser", "-x"}, "flag provided but not defined: -x"},
      {{"-No-Browser"}, "flag provided but not defined: -No-Browser"},
      {{"-session-file"}, "flag needs an argument: -session-file"},
      {{"-no-browser=yes"}, "invalid boolean value \"yes\" for -no-browser: parse error"},
      {{"-no-browser="}, "invalid boolean value \"\" for -no-browser: parse error"},
      {{"-no-single-instance=\"1\""},
       "invalid boolean value \"\\\"1\\\"\" for -no-single-instance: parse error"},
      {{"---no-browser"}, "bad flag syntax: ---no-browser"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-no-browser", "-session-file"}, "flag needs an argument: -session-file"},
  };
  for (const auto& c : cases) {
    auto got = parseCommandLine(kProgramSwitches, c.args);
    EXPECT_EQ(got.Outcome, outcome::malformed) << show(c.args);
    EXPECT_EQ(got.Complaint, c.complaint) << show(c.args);
  }
}

TEST(CommandLine, HelpSwitchesAskForTheUsage) {
  // "--h=false" still asks for help, because the value is cut off before the name is compared and
  // is then ignored. In the last list the undefined "-port" goes unnoticed, since help returns
  // before reaching it.
  for (std::vector<std::string_view> args : std::vector<std::vector<std::string_view>>{
           {"-h"}, {"-help"}, {"--help"}, {"--h=false"}, {"-no-browser", "-help", "-port"}}) {
    EXPECT_EQ(parseCommandLine(kProgramSwitches, args).Outcome, outcome::help) << show(args);
  }
  // "x" ends the switches, so the "-h" after it is never read.
  std::vector<std::string_view> late{"x", "-h"};
  EXPECT_EQ(parseCommandLine(kProgramSwitches, late).Outcome, outcome::run);
}

TEST(CommandLine, LocalProgramNeedsItsWorkbook) {
  struct testCase {
    std::vector<std::string_view> args;
    bool ok;
    std::string workbook;
  };
  // In the last case "extra" stops parsing before the workbook switch, so its value stays empty
  // and the required check refuses the line.
  const testCase cases[] = {
      {{"-workbook", "/w.xlsx", "-no-browser"}, true, "/w.xlsx"},
      {{"--workbook=w.xlsx"}, true, "w.xlsx"},
      {{"-no-browser"}, false, ""},
      {{"-workbook="}, false, ""},
      {{"extra", "-workbook=w.xlsx"}, false, ""},
  };
  for (const auto& c : cases) {
    auto got = parseCommandLine(kLocalSwitches, c.args);
    if (c.ok) {
      ASSERT_EQ(got.Outcome, outcome::run) << show(c.args) << ": " << got.Complaint;
      EXPECT_EQ(got.Values.text("workbook"), c.workbook) << show(c.args);
    } else {
      EXPECT_EQ(got.Outcome, outcome::malformed) << show(c.args);
      EXPECT_EQ(got.Complaint, "flag needs a non-empty value: -workbook") << show(c.args);
    }
  }
  // The workbook switch belongs to the local set only; the other program must treat it as unknown.
  std::vector<std::string_view> args{"-workbook=w.xlsx"};
  EXPECT_EQ(parseCommandLine(kProgramSwitches, args).Complaint,
            "flag provided but not defined: -workbook");
}

TEST(CommandLine, UsageListsEverySwitchWithItsHelp) {
  EXPECT_EQ(usage("glimro-dice", kProgramSwitches),
            "Usage of glimro-dice:\n"
            "  -no-browser\n"
            "    \tブラウザーを自動で開かない（動作確認用）\n"
            "  -no-single-instance\n"
            "    \t別の検証用インスタンスを起動する\n"
            "  -session-file string\n"
            "    \tセッション情報の保存先（動作確認用）\n");
  // Looks only for the workbook entry; the layout of the others is covered above.
  EXPECT_NE(usage("glimro-dice-local", kLocalSwitches)
                .find("  -workbook string\n    \tワークブックのファイル（ローカル版）\n"),
            std::string::npos);
}

}  // namespace
}  // namespace glimro::app
