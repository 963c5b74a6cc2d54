# Joins index.html, style.css and app.js into the one page text that the program serves:
# the line "/*@style.css*/" and the line "/*@app.js*/" in index.html are replaced by those
# files. Lines end in CR LF. Writes a C++ source that defines glimro::page::pageText().
file(READ ${SOURCE_DIR}/index.html html)
file(READ ${SOURCE_DIR}/style.css css)
file(READ ${SOURCE_DIR}/app.js js)
string(REPLACE "/*@style.css*/" "${css}" html "${html}")
string(REPLACE "/*@app.js*/" "${js}" html "${html}")
string(REPLACE "\r\n" "\n" html "${html}")
string(REPLACE "\n" "\r\n" html "${html}")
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
