/*
 * Turns the kept state into JSON text and back, checks the argument of a save and folds it into a
 * state. decodeState screens the raw bytes, parses them and hands the members to settingsOf and
 * resultOf. decodeUpdate uses the same two readers, so a save is held to the limits that the next
 * load will apply. These readers answer a mismatch with an empty optional, which the two decoders
 * turn into an error message. encodeState and loadedStateJSON share the writers, and applyUpdate
 * calls encodeState to measure a state.
 */
#include "web/state.h"

#include <array>
#include <regex>

#include "platform/utf8.h"
#include "sheet/layout.h"
#include "sheet/text.h"
#include "web/json/json_write.h"

namespace glimro::web {
namespace {

// The one answer to each refusal in decodeUpdate, whichever member was at fault.
constexpr std::string_view kBadUpdate = "保存する内容が正しくありません。";
constexpr std::string_view kIgnoredNotice =
    "前回の設定と結果を読み込めなかったため、初めの状態で始めます。次の保存で置き換わります。";
// Nesting of the record: the state, its results, a result, its numbers.
constexpr int kMaxNesting = 4;
// Bytes of the texts a page makes: a device name, the conditions line, the dice in words and
// the names of up to ten numbers' characters.
constexpr std::size_t kMaxDevice = 200;
// Limits on texts count bytes, not characters: a kanji or kana usually takes three in UTF-8, so
// 400 bytes hold about 133 of them.
constexpr std::size_t kMaxConditions = 400;
constexpr std::size_t kMaxDice = 200;
constexpr std::size_t kMaxNames = 1200;
constexpr std::size_t kMaxNumbers = 10;
constexpr std::int64_t kMaxCount = 10;

using maybe = std::optional<json::value>;

// Each step advances by the length of the sequence just decoded, so the next decode starts on a
// sequence boundary. Empty input is valid.
bool validUTF8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const utf8::sequence s = utf8::decode(bytes, at);
    if (s.Fault != utf8::fault::none) return false;
    at += s.Length;
  }
  return true;
}

// Whether the brackets outside strings nest no deeper than limit, looked at before the text
// is parsed at all.
bool shallow(std::string_view bytes, int limit) {
  // One pass with a counter and no recursion, so the cost does not grow with the nesting. The
  // deepest legal path is state {, results [, result {, numbers [, which reaches 4; a fifth
  // opening bracket is refused.
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : bytes) {
    if (inString) {
      // A backslash shields exactly one character: in "a\"[" the escaped quote does not end the
      // string, so the bracket after it is not counted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // Whether the brackets pair up is not judged here; that is left to json::parse.
      --depth;
    }
  }
  return true;
}

// An absent member, another kind and a text over the limit all give nullopt. An empty text is
// accepted, so callers that need content must check for it themselves.
std::optional<std::string> textOf(const maybe& v, std::size_t limit) {
  if (!v || v->kindOf() != json::kind::string || v->text().size() > limit) return std::nullopt;
  return v->text();
}

// Both bounds are inclusive. A number that decodeInt64 cannot turn into an integer is refused like
// one out of range.
std::optional<std::int64_t> integerOf(const maybe& v, std::int64_t low, std::int64_t high) {
  if (!v || v->kindOf() != json::kind::number) return std::nullopt;
  auto n = json::decodeInt64(v->text());
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

// The optional keeps a missing flag apart from a false one; callers must test the optional before
// its value.
std::optional<bool> flagOf(const maybe& v) {
  if (!v || v->kindOf() != json::kind::boolean) return std::nullopt;
  return v->text() == "true";
}

std::optional<savedSettings> settingsOf(const json::value& v) {
  if (v.kindOf() != json::kind::object) return std::nullopt;
  maybe sheetName, gender, device, count, distinct, existingOnly;
  // These keys must match those of writeSettings. Undeclared members are refused and absent ones
  // fail below, so adding or renaming a member makes files written before the change unreadable.
  const std::array<json::valueMember, 6> declared = {{
      {"sheetName", nullptr, &sheetName},
      {"gender", nullptr, &gender},
      {"device", nullptr, &device},
      {"count", nullptr, &count},
      {"distinct", nullptr, &distinct},
      {"existingOnly", nullptr, &existingOnly},
  }};
  if (!json::decodeRecord(v, declared, json::undeclared::refuse)) return std::nullopt;
  auto s = textOf(sheetName, 64), g = textOf(gender, 8), d = textOf(device, kMaxDevice);
  auto n = integerOf(count, 1, kMaxCount);
  auto di = flagOf(distinct), e = flagOf(existingOnly);
  // For di and e this asks whether the flag was read, not whether it is true: a false flag passes.
  if (!s || !g || !d || !n || !di || !e) return std::nullopt;
  auto kind = sheet::knownSheet(*s);
  if (!kind || (!g->empty() && *g != "男" && *g != "女")) return std::nullopt;
  // A single sheet takes neither gender nor device, so a value in either refuses the whole
  // settings.
  if (*kind == sheet::sheetKind::single && (!g->empty() || !d->empty())) return std::nullopt;
  return savedSettings{*s, *g, *d, *n, *di, *e};
}

bool timeText(const std::string& at) {
  // Static, so the pattern is compiled once, on the first call. The longest text it matches has 24
  // characters, 20 for the form without a fraction and 4 for one such as .123.
  static const std::regex pattern(
      R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]{1,3})?Z)");
  return at.size() <= 32 && std::regex_match(at, pattern);
}

std::optional<savedResult> resultOf(const json::value& v) {
  if (v.kindOf() != json::kind::object) return std::nullopt;
  maybe at, kind, conditions, dice, numbers, names;
  const std::array<json::valueMember, 6> declared = {{
      {"at", nullptr, &at},
      {"kind", nullptr, &kind},
      {"conditions", nullptr, &conditions},
      {"dice", nullptr, &dice},
      {"numbers", nullptr, &numbers},
      {"names", nullptr, &names},
  }};
  if (!json::decodeRecord(v, declared, json::undeclared::refuse)) return std::nullopt;
  savedResult r;
  auto a = textOf(at, 32), k = textOf(kind, 8), c = textOf(conditions, kMaxConditions),
       d = textOf(dice, kMaxDice), n = textOf(names, kMaxNames);
  // Dice may be an empty text, as for a search, but the member must still be there. numbers is
  // tested for presence here because it is dereferenced below.
  if (!a || !k || !c || !d || !n || !numbers) return std::nullopt;
  if (!timeText(*a) || (*k != "search" && *k != "roll" && *k != "reroll")) return std::nullopt;
  auto list = numbers->elements();
  // At least one number is required, and at most ten; a member that is not a list is refused too.
  if (!list || list->empty() || list->size() > kMaxNumbers) return std::nullopt;
  for (const json::value& element : *list) {
    auto number = integerOf(element, 1, sheet::kMaxNumber);
    // One bad number refuses the whole result; the numbers gathered so far go with r.
    if (!number) return std::nullopt;
    r.Numbers.push_back(*number);
  }
  r.At = *a;
  r.Kind = *k;
  r.Conditions = *c;
  r.Dice = *d;
  r.Names = *n;
  return r;
}

// Absent settings are written as null rather than left out, since decodeState insists on the
// member.
void writeSettings(jsonWriter& w, const std::optional<savedSettings>& s) {
  if (!s) {
    w.null();
    return;
  }
  w.beginObject()
      .key("sheetName")
      .string(s->SheetName)
      .key("gender")
      .string(s->Gender)
      .key("device")
      .string(s->Device)
      .key("count")
      .number(s->Count)
      .key("distinct")
      .boolean(s->Distinct)
      .key("existingOnly")
      .boolean(s->ExistingOnly)
      .endObject();
}

// Keeps the order of the vector, which is how newest first survives a save and a load.
void writeResults(jsonWriter& w, const std::vector<savedResult>& results) {
  w.beginArray();
  for (const savedResult& r : results) {
    w.beginObject().key("at").string(r.At).key("kind").string(r.Kind);
    w.key("conditions").string(r.Conditions).key("dice").string(r.Dice);
    w.key("numbers").beginArray();
    for (std::int64_t n : r.Numbers) w.number(n);
    w.endArray().key("names").string(r.Names).endObject();
  }
  w.endArray();
}

}  // namespace

result<savedState> decodeState(std::string_view bytes) {
  // The size check comes first, so the passes below run over at most kMaxStateBytes, and the
  // nesting is bounded before the parser sees the text.
  if (bytes.size() > kMaxStateBytes) return fail("the state is larger than a state can be");
  if (!validUTF8(bytes)) return fail("the state is not UTF-8");
  if (!shallow(bytes, kMaxNesting)) return fail("the state nests too deeply");
  auto tree = json::parse(bytes);
  if (!tree) return std::unexpected(tree.error());
  const json::value root = json::rootOf(*tree);
  if (root.kindOf() != json::kind::object) return fail("the state is not an object");
  maybe version, settings, results;
  const std::array<json::valueMember, 3> declared = {{
      {"version", nullptr, &version},
      {"settings", nullptr, &settings},
      {"results", nullptr, &results},
  }};
  if (!json::decodeRecord(root, declared, json::undeclared::refuse))
    return fail("the state has members of another record");
  // Equal bounds accept exactly kStateVersion; a missing version fails in the same way.
  if (integerOf(version, kStateVersion, kStateVersion) == std::nullopt)
    return fail("the state is of another version");
  savedState state;
  if (!settings) return fail("the state has no settings");
  // Null is the written form of a state without settings and leaves Settings empty. A missing
  // member was refused above.
  if (!settings->isNull()) {
    state.Settings = settingsOf(*settings);
    if (!state.Settings) return fail("the state's settings are malformed");
  }
  if (!results) return fail("the state has no results");
  auto list = results->elements();
  // An empty list is fine, but 21 results fail the whole state instead of being cut to 20.
  if (!list || list->size() > kMaxKeptResults) return fail("the state's results are malformed");
  for (const json::value& element : *list) {
    auto r = resultOf(element);
    if (!r) return fail("the state's results are malformed");
    state.Results.push_back(std::move(*r));
  }
  return state;
}

// The size of this text is what applyUpdate holds to kMaxStateBytes, so a change to the format
// also changes how many results fit.
std::string encodeState(const savedState& state) {
  jsonWriter w;
  w.beginObject().key("version").number(kStateVersion).key("settings");
  writeSettings(w, state.Settings);
  w.key("results");
  writeResults(w, state.Results);
  w.endObject();
  return w.take();
}

result<stateUpdate> decodeUpdate(const std::optional<json::value>& argument) {
  if (!argument || argument->kindOf() != json::kind::object) return fail(std::string(kBadUpdate));
  maybe settings, result;
  const std::array<json::valueMember, 2> declared = {{
      {"settings", nullptr, &settings},
      {"result", nullptr, &result},
  }};
  // An update with neither member is refused, as it would change nothing.
  if (!json::decodeRecord(*argument, declared, json::undeclared::refuse) || (!settings && !result))
    return fail(std::string(kBadUpdate));
  stateUpdate update;
  // Unlike in the state file, null is not accepted here, because settingsOf wants an object. To
  // leave the kept settings alone, a save omits the member.
  if (settings) {
    update.Settings = settingsOf(*settings);
    if (!update.Settings) return fail(std::string(kBadUpdate));
  }
  if (result) {
    update.Result = resultOf(*result);
    if (!update.Result) return fail(std::string(kBadUpdate));
  }
  return update;
}

// Works on its own copy of the state, so the caller's stays as it was until it takes the returned
// one.
savedState applyUpdate(savedState state, const stateUpdate& update) {
  if (update.Settings) state.Settings = update.Settings;
  if (update.Result) state.Results.insert(state.Results.begin(), *update.Result);
  // With 20 results kept, a new one makes 21 and the resize cuts the last, which is the oldest
  // because new ones go in at the front.
  if (state.Results.size() > kMaxKeptResults) state.Results.resize(kMaxKeptResults);
  // The state is encoded again after each drop, as the size of a result varies with its texts. The
  // test for an empty list ends the loop even if the settings alone were too large.
  while (!state.Results.empty() && encodeState(state).size() > kMaxStateBytes)
    state.Results.pop_back();
  return state;
}

// This text is for the page and cannot be read back by decodeState: it has no version and carries
// the undeclared notice.
std::string loadedStateJSON(const savedState& state, bool ignored) {
  jsonWriter w;
  w.beginObject().key("settings");
  writeSettings(w, state.Settings);
  w.key("results");
  writeResults(w, state.Results);
  w.key("notice").string(ignored ? kIgnoredNotice : "").endObject();
  return w.take();
}

}  // namespace glimro::web
