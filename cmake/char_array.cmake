# char_array(NAME TEXT SCRATCH OUT) sets OUT to C++ definitions of a char array NAME holding
# TEXT byte for byte (NUL-terminated) and its length NAMESize; SCRATCH is a file path it may
# write and remove. For the scripts that embed texts into the programs at build time.
function(char_array name text scratch out)
  file(WRITE ${scratch} "${text}")
  file(READ ${scratch} hex HEX)
  file(REMOVE ${scratch})
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  set(${out} "constexpr std::size_t ${name}Size = ${size};\nconstexpr char ${name}[${size} + 1] = {${bytes}'\\0'};\n" PARENT_SCOPE)
endfunction()
