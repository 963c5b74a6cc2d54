// The XML reader over expat. Expat does the tokenising, UTF-8 checking and reference
// resolution; this file adds local names, skipping, text collection, the depth cap and the
// refusal of entity declarations.
#include <expat.h>

#include <cstring>
#include <string>

#include "sheet/xml.h"

namespace glimro::sheet {

std::string_view localName(std::string_view name) {
  std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

// localName of a C string in one pass (names are short; this runs for every element and
// attribute).
std::string_view localName(const char* name) {
  const char* start = name;
  const char* p = name;
  for (; *p; ++p)
    if (*p == ':' && start == name) start = p + 1;
  return {start, static_cast<std::size_t>(p - start)};
}

// Whether an attribute name is a namespace declaration: xmlns or xmlns:prefix.
bool isDeclaration(const char* name) {
  return std::strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

}  // namespace

std::optional<std::string_view> xmlAttributes::find(std::string_view local) const {
  std::optional<std::string_view> found;
  for (const char** p = Pairs; *p; p += 2) {
    // Namespace declarations (xmlns, xmlns:r) bind prefixes; they carry no data.
    if (localName(*p) == local && !isDeclaration(*p)) found = std::string_view(p[1]);
  }
  return found;
}

struct xmlReader::state {
  XML_Parser Parser = nullptr;
  xmlHandler& Handler;
  int Depth = 0;      // elements open, the current one included
  int Boundary = 0;   // depth of the element being skipped or whose text is collected
  std::string Text;   // collected character data
  bool Done = false;  // the root element has ended
  std::optional<error> Failure;

  explicit state(xmlHandler& handler) : Handler(handler) {
    // The encoding is fixed: a document that is not UTF-8 fails as invalid text.
    Parser = XML_ParserCreate("UTF-8");
    if (!Parser) return;
    XML_SetUserData(Parser, this);
    XML_SetElementHandler(Parser, onStart, onEnd);
    XML_SetXmlDeclHandler(Parser, onDeclaration);
    XML_SetEntityDeclHandler(Parser, onEntityDeclaration);
    XML_SetSkippedEntityHandler(Parser, onSkippedEntity);
  }
  state(const state&) = delete;
  state& operator=(const state&) = delete;
  ~state() {
    if (Parser) XML_ParserFree(Parser);
  }

  static state& of(void* user) { return *static_cast<state*>(user); }

  void abort(std::string message) {
    if (!Failure) Failure = error(std::move(message));
    XML_StopParser(Parser, XML_FALSE);
  }

  // Counts one more open element; false (and the read aborted) past the cap.
  bool enter() {
    if (++Depth <= kMaxXMLDepth) return true;
    abort("xml: elements nested deeper than " + std::to_string(kMaxXMLDepth) + " levels");
    return false;
  }

  // The element at depth `Depth` has ended; the read is complete when it was the root.
  void leave() {
    if (--Depth == 0) {
      Done = true;
      XML_StopParser(Parser, XML_FALSE);
    }
  }

  void handlerStopped() {
    if (!Failure) Failure = Handler.Failure ? *Handler.Failure : error("xml: read stopped");
    XML_StopParser(Parser, XML_FALSE);
  }

  static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
    state& s = of(user);
    if (!s.enter()) return;
    switch (s.Handler.startElement(localName(name), xmlAttributes(attributes))) {
      case xmlAction::descend:
        break;
      case xmlAction::skip:
        s.Boundary = s.Depth;
        XML_SetElementHandler(s.Parser, onNestedStart, onSkippedEnd);
        break;
      case xmlAction::text:
        s.Boundary = s.Depth;
        s.Text.clear();
        XML_SetElementHandler(s.Parser, onNestedStart, onCollectedEnd);
        XML_SetCharacterDataHandler(s.Parser, onText);
        break;
      case xmlAction::stop:
        s.handlerStopped();
        break;
    }
  }

  static void XMLCALL onEnd(void* user, const XML_Char* name) {
    state& s = of(user);
    if (!s.Handler.endElement(localName(name), {})) return s.handlerStopped();
    s.leave();
  }

  // Elements inside a skipped or collected element: only counted.
  static void XMLCALL onNestedStart(void* user, const XML_Char*, const XML_Char**) {
    of(user).enter();
  }

  static void XMLCALL onSkippedEnd(void* user, const XML_Char*) {
    state& s = of(user);
    if (s.Depth == s.Boundary) XML_SetElementHandler(s.Parser, onStart, onEnd);
    s.leave();
  }

  static void XMLCALL onCollectedEnd(void* user, const XML_Char* name) {
    state& s = of(user);
    if (s.Depth == s.Boundary) {
      XML_SetElementHandler(s.Parser, onStart, onEnd);
      XML_SetCharacterDataHandler(s.Parser, nullptr);
      if (!s.Handler.endElement(localName(name), s.Text)) return s.handlerStopped();
    }
    s.leave();
  }

  // Only the collected element's own text counts, not that of elements inside it.
  static void XMLCALL onText(void* user, const XML_Char* text, int length) {
    state& s = of(user);
    if (s.Depth == s.Boundary) s.Text.append(text, static_cast<std::size_t>(length));
  }

  static void XMLCALL onDeclaration(void* user, const XML_Char*, const XML_Char* encoding, int) {
    if (encoding && strcasecmp(encoding, "UTF-8") != 0)
      of(user).abort(std::string("xml: encoding \"") + encoding + "\" is not supported");
  }

  // Entity declarations are what entity-expansion attacks are made of; parts of a workbook
  // never have them.
  static void XMLCALL onEntityDeclaration(void* user, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
    of(user).abort("xml: entity declarations are not allowed");
  }

  static void XMLCALL onSkippedEntity(void* user, const XML_Char* name, int) {
    of(user).abort(std::string("xml: undefined entity \"") + name + "\"");
  }
};

xmlReader::xmlReader(xmlHandler& handler) : State(std::make_unique<state>(handler)) {}
xmlReader::~xmlReader() = default;

std::span<char> xmlReader::buffer(std::size_t size) {
  if (!State->Parser || size > static_cast<std::size_t>(INT32_MAX)) return {};
  void* p = XML_GetBuffer(State->Parser, static_cast<int>(size));
  if (!p) return {};
  return {static_cast<char*>(p), size};
}

result<bool> xmlReader::parse(std::size_t size, bool last) {
  state& s = *State;
  if (s.Done) return true;
  if (s.Failure) return std::unexpected(*s.Failure);
  if (!s.Parser) return fail("xml: out of memory");
  XML_Status status = XML_ParseBuffer(s.Parser, static_cast<int>(size), last);
  if (s.Done) return true;
  if (s.Failure) return std::unexpected(*s.Failure);
  if (status != XML_STATUS_OK) {
    XML_Error code = XML_GetErrorCode(s.Parser);
    return fail(std::string("xml: ") + XML_ErrorString(code) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(s.Parser)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(s.Parser) + 1));
  }
  if (last) return fail("xml: no root element");  // expat reports an unfinished one itself
  return false;
}

result<bool> xmlReader::feed(std::string_view data, bool last) {
  std::span<char> b = buffer(data.size());
  if (b.data() == nullptr && !data.empty()) return fail("xml: out of memory");
  if (!data.empty()) std::memcpy(b.data(), data.data(), data.size());
  return parse(data.size(), last);
}

std::size_t xmlReader::pending() const {
  XML_Parser p = State->Parser;
  if (!p) return 0;
  XML_Index at = XML_GetCurrentByteIndex(p);
  int offset = 0, size = 0;
  if (at < 0 || !XML_GetInputContext(p, &offset, &size)) return 0;
  return size > offset ? static_cast<std::size_t>(size - offset) : 0;
}

}  // namespace glimro::sheet
