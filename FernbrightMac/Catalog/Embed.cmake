# Writes OUTPUT, a C++ file whose catalogTexts() returns the bytes of SECTIONS_DIR/section-01.txt … 13.
set(body "")
set(list "")
set(index 0)
foreach(n 01 02 03 04 05 06 07 08 09 10 11 12 13)
  file(READ "${SECTIONS_DIR}/section-${n}.txt" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(LENGTH "${hex}" length)
  math(EXPR length "${length} / 2")
  string(APPEND body "const unsigned char section${index}[] = {${bytes}0x00};\n")
  string(APPEND list "        {reinterpret_cast<const char*>(section${index}), ${length}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from FernbrightMac/Catalog/section-*.txt; do not edit.\n"
  "#include \"FernbrightMac/Core/CatalogTexts.hpp\"\n\nnamespace fb {\nnamespace {\n${body}} // namespace\n\n"
  "std::vector<std::string_view> catalogTexts() {\n    return {\n${list}    };\n}\n\n} // namespace fb\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
