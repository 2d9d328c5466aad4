# Turns a text file into a C++ source that returns it as a std::string_view.
# Run as: cmake -DIN=<file> -DOUT=<source> -DHEADER=<declaring header> -DNAMESPACE=<ns> -DFUNCTION=<name>
#         -P embed_template.cmake
file(READ "${IN}" content)
set(delim "kestrow_embed")
string(FIND "${content}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} contains the raw string delimiter )${delim}\"")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} at build time; edit that file instead.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "std::string_view ${FUNCTION}() {\n"
  "    static constexpr std::string_view text = R\"${delim}(${content})${delim}\";\n"
  "    return text;\n"
  "}\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
