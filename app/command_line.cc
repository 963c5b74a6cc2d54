/*
 * Turns argument words into a commandLine and renders the usage summary. parseCommandLine first
 * gives each declared switch a default entry, then walks the arguments once, splitting each into a
 * name and an optional value and looking the name up in the given switches. A problem or a help
 * request returns at once with a fresh commandLine, so values gathered so far are dropped.
 * Required switches are checked only after the walk, when the last value of each is known.
 */
#include "app/command_line.h"

#include <algorithm>
#include <vector>

namespace glimro::app {
namespace {

// The words a boolean switch accepts after "=".
constexpr std::string_view kTrueWords[] = {"1", "t", "T", "true", "TRUE", "True"};
constexpr std::string_view kFalseWords[] = {"0", "f", "F", "false", "FALSE", "False"};

bool isWord(std::span<const std::string_view> words, std::string_view s) {
  return std::ranges::find(words, s) != words.end();
}

// s in double quotes, with quotes and backslashes escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Values stays empty here, so flag() gives false and text() gives "" for every name; callers must
// look at Outcome first.
commandLine malformed(std::string complaint) {
  commandLine c;
  c.Outcome = commandLine::outcome::malformed;
  c.Complaint = std::move(complaint);
  return c;
}

}  // namespace

bool switchValues::flag(std::string_view name) const {
  // The maps compare with std::less<>, so a string_view is looked up without building a
  // std::string. An undeclared name reads as false.
  auto it = Booleans.find(name);
  return it != Booleans.end() && it->second;
}

std::string switchValues::text(std::string_view name) const {
  auto it = Texts.find(name);
  return it == Texts.end() ? std::string() : it->second;
}

commandLine parseCommandLine(std::span<const switchSpec> switches,
                             std::span<const std::string_view> args) {
  commandLine result;
  for (const auto& s : switches) {
    if (s.Kind == switchKind::boolean) {
      result.Values.Booleans.emplace(s.Name, false);
    } else {
      result.Values.Texts.emplace(s.Name, "");
    }
  }

  for (std::size_t i = 0; i < args.size();) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // the first argument that is not a switch
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // a lone "--" ends the switches
    }
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return malformed("bad flag syntax: " + std::string(arg));
    // Step past the switch now, so that below args[i] is already the argument after it.
    ++i;

    bool hasValue = false;
    std::string_view value;
    // Only the first "=" splits: "-session-file=a=b" gives the name "session-file" and the value
    // "a=b".
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    // Declared switches are looked up before the built-in help names, so a program could declare
    // its own "h" or "help".
    auto entry = std::ranges::find(switches, name, &switchSpec::Name);
    if (entry == switches.end()) {
      if (name == "h" || name == "help") {
        commandLine help;
        help.Outcome = commandLine::outcome::help;
        return help;
      }
      return malformed("flag provided but not defined: -" + std::string(name));
    }

    if (entry->Kind == switchKind::boolean) {
      bool on = true;
      if (hasValue) {
        if (isWord(kTrueWords, value)) {
          on = true;
        } else if (isWord(kFalseWords, value)) {
          on = false;
        } else {
          return malformed("invalid boolean value " + quoted(value) + " for -" + std::string(name) +
                           ": parse error");
        }
      }
      // The find cannot miss: the name matched a declared switch, and each of those got its entry
      // in the first loop.
      result.Values.Booleans.find(name)->second = on;
      continue;
    }

    if (!hasValue) {
      if (i == args.size()) return malformed("flag needs an argument: -" + std::string(name));
      value = args[i++];
    }
    result.Values.Texts.find(name)->second = std::string(value);
  }

  // Not given and given as empty look the same here, since both leave "" in Texts.
  for (const auto& s : switches) {
    if (s.Required && result.Values.text(s.Name).empty())
      return malformed("flag needs a non-empty value: -" + std::string(s.Name));
  }
  return result;
}

std::string usage(std::string_view program, std::span<const switchSpec> switches) {
  // Sorts a copy, because the caller's switches are read-only.
  std::vector<switchSpec> sorted(switches.begin(), switches.end());
  std::ranges::sort(sorted, {}, &switchSpec::Name);
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const auto& s : sorted) {
    out += "  -";
    out += s.Name;
    if (s.Kind == switchKind::text) out += " string";
    out += "\n    \t";
    out += s.Help;
    out += '\n';
  }
  return out;
}

}  // namespace glimro::app
