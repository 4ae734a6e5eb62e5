# Turns a binary file into a C++ array: cmake -DINPUT=file -DOUTPUT=file.cpp -P embed.cmake
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE "${OUTPUT}"
  "#include \"ui/AppIconData.h\"\n"
  "const unsigned char APP_ICON_PNG[] = {${_bytes}};\n"
  "const std::size_t APP_ICON_PNG_SIZE = ${_size};\n")
