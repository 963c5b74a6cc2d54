// The command line of both programs: boolean and text switches with one or two hyphens,
// parsed up to the first argument that is not a switch or a lone "--". A malformed command
// line comes back as a complaint for the usage summary. Pure functions; thread-safe.
#pragma once

#include <array>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace glimro::app {

enum class switchKind { boolean, text };

struct switchSpec {
  std::string_view Name;
  switchKind Kind = switchKind::boolean;
  std::string_view Help;
  // A text switch that must be given with a non-empty value.
  bool Required = false;
};

inline constexpr switchSpec kNoBrowserSwitch{"no-browser", switchKind::boolean,
                                             "ブラウザーを自動で開かない（動作確認用）"};
inline constexpr switchSpec kNoSingleInstanceSwitch{"no-single-instance", switchKind::boolean,
                                                    "別の検証用インスタンスを起動する"};
inline constexpr switchSpec kSessionFileSwitch{"session-file", switchKind::text,
                                               "セッション情報の保存先（動作確認用）"};
// The local program reads its workbook from this file on every request.
inline constexpr switchSpec kWorkbookSwitch{"workbook", switchKind::text,
                                            "ワークブックのファイル（ローカル版）", true};

// The switches of the program, and of the local program.
inline constexpr std::array kProgramSwitches{kNoBrowserSwitch, kNoSingleInstanceSwitch,
                                             kSessionFileSwitch};
inline constexpr std::array kLocalSwitches{kNoBrowserSwitch, kNoSingleInstanceSwitch,
                                           kSessionFileSwitch, kWorkbookSwitch};

// The values after parsing: every declared switch has one (false or empty when not given).
struct switchValues {
  std::map<std::string, bool, std::less<>> Booleans;
  std::map<std::string, std::string, std::less<>> Texts;

  bool flag(std::string_view name) const;
  std::string text(std::string_view name) const;
};

struct commandLine {
  enum class outcome {
    run,        // Values holds the switches
    help,       // -h or -help: show the usage summary
    malformed,  // Complaint says what is wrong
  };
  outcome Outcome = outcome::run;
  switchValues Values;
  std::string Complaint;
};

// Parses the arguments that follow the program's name. A switch given twice keeps its last
// value; a text switch takes the next argument as its value even when it starts with "-".
commandLine parseCommandLine(std::span<const switchSpec> switches,
                             std::span<const std::string_view> args);

// The usage summary: the program's name, then every switch with its help text.
std::string usage(std::string_view program, std::span<const switchSpec> switches);

}  // namespace glimro::app
