# Turns one text file into a C++ source that holds its bytes.
# Arguments (-D): INPUT (file), OUTPUT (.cpp to write), SYMBOL (name inside namespace gentl_base::sfnc_text).
# The array ends in one NUL byte that the size does not count.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
# Lines of 32 bytes keep the source readable for tools.
string(REPEAT "[0-9a-f][0-9a-f]" 32 _line)
string(REGEX REPLACE "(${_line})" "\\1\n" _hex "${_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"gentl_base/sfnc/sfnc_text.h\"\n\n"
  "namespace gentl_base::sfnc_text {\n"
  "extern const char ${SYMBOL}[] = {\n${_bytes}'\\0'};\n"
  "extern const unsigned long long ${SYMBOL}_size = ${_size}ULL;\n"
  "}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
