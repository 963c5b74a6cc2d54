// The server's side of the HTTP/1.1 text: answers, their heads and chunks, and the request
// target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "web/http/http.h"

namespace glimro::web {

// Appends n in decimal.
void appendNumber(std::string& out, std::size_t n);

// Appends the status line and the header fields of the answer (fieldsOf(response, common)),
// each on its own line; invalid names and the framing fields that only the server decides
// (Content-Length, Transfer-Encoding, Connection) are left out, line breaks in values become
// spaces. The one writer of every head the server sends. The blank line that ends the head
// is the caller's.
void appendHead(std::string& out, int code, const httpResponse& response, const headerList& common);

// Whether an answer with this status never has a body (1xx, 204, 304).
bool bodyless(int code);

// How an answer is framed on its connection.
struct answerFraming {
  bool KeepAlive = false;  // the connection serves another request after this one
  bool Http10 = false;     // the peer speaks HTTP/1.0
  bool HeadOnly = false;   // the answer to a HEAD request: the head without the body
};

// Appends an answer's head: its status line and fields (see appendHead), Content-Length
// unless the status has no body, the Connection field that the framing needs, and the blank
// line. Whether the body follows it on the wire (not for a bodyless status or a HEAD
// request); the caller sends the body from where it is.
bool appendAnswerHead(std::string& out, const httpResponse& response, const headerList& common,
                      answerFraming framing);

// Appends data as one chunk of a chunked body, or as it is for an HTTP/1.0 peer, which
// knows no chunks. Empty data appends nothing: an empty chunk would end the body.
void appendChunk(std::string& out, std::string_view data, bool http10);

// Whether text, the start of a request, opens with a well-formed request line, ended by CRLF,
// whose version is HTTP/x.y. The parser reports such a line with a version it does not speak
// and a line with a bare LF end alike; only the first is an unsupported version.
bool wellFormedRequestLine(std::string_view text);

// Splits a request target into its decoded path and its raw query. False when the target is
// not one a server accepts ("/path?query", an absolute URL, "*") or its escapes are broken.
// authority, when given, receives the host and port of an absolute URL (empty otherwise).
bool parseTarget(std::string_view target, std::string& path, std::string& query,
                 std::string* authority = nullptr);

}  // namespace glimro::web
