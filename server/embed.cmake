# Writes the page as a C++ string constant: cmake -DINPUT=page.html
# -DOUTPUT=page.inc -P embed.cmake. The raw literal's delimiter must not
# occur in the page.
file(READ "${INPUT}" content)
string(FIND "${content}" ")ORVELPAGE\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the literal's delimiter")
endif()
file(WRITE "${OUTPUT}" "static const char kPageHtml[] = R\"ORVELPAGE(${content})ORVELPAGE\";\n")
