# Joins index.html, style.css and app.js into the one page text that the program serves:
# the line "/*@style.css*/" and the line "/*@app.js*/" in index.html are replaced by those
# files, and "@SHEET_LINK@" by the editor address of the built-in workbook's main sheet.
# Lines end in CR LF. Writes a C++ source that defines glimro::page::pageText().
# Inputs: SOURCE_DIR, OUT, SHEETS_HOST, DOCUMENT_ID.
if(NOT SHEETS_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "The spreadsheet host must be a plain host name: '${SHEETS_HOST}'")
endif()
if(NOT DOCUMENT_ID MATCHES "^[A-Za-z0-9_-]+$")
  message(FATAL_ERROR "The document id must be made of A-Z a-z 0-9 - _: '${DOCUMENT_ID}'")
endif()
set(sheet_link "https://${SHEETS_HOST}/spreadsheets/d/${DOCUMENT_ID}/edit#gid=0")

file(READ ${SOURCE_DIR}/index.html html)
file(READ ${SOURCE_DIR}/style.css css)
file(READ ${SOURCE_DIR}/app.js js)
# The link goes in first, so that nothing in the style or the script is ever substituted.
string(REPLACE "@SHEET_LINK@" "${sheet_link}" html "${html}")
string(REPLACE "/*@style.css*/" "${css}" html "${html}")
string(REPLACE "/*@app.js*/" "${js}" html "${html}")
string(REPLACE "\r\n" "\n" html "${html}")
string(REPLACE "\n" "\r\n" html "${html}")

# The page must stay one document with one head, one style block and one script.
foreach(tag "<head>" "<style>" "<script>")
  string(REGEX MATCHALL "${tag}" found "${html}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "The page must hold ${tag} exactly once, found ${count}")
  endif()
endforeach()

file(WRITE ${OUT}.txt "${html}")
file(READ ${OUT}.txt hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}.tmp "// Generated from page/index.html, style.css and app.js. Do not edit.\n"
  "#include \"page/page_text.h\"\n"
  "namespace glimro::page {\nnamespace {\nconstexpr char kPage[${size} + 1] = {${bytes}'\\0'};\n}\n"
  "std::string_view pageText() { return {kPage, ${size}}; }\n}\n")
file(RENAME ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.txt)
