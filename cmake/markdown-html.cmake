# Makes one self-contained HTML page from a Markdown document of docs/, for
# the browser of a server that may reach nothing outside: the style sheet is
# inlined and nothing else is referred to. Links to a neighbouring .md
# document lead to its .html twin.
#
#   cmake -DMARKDOWN=<cmark-gfm> -DINPUT=<doc.md> -DSTYLE=<style.css>
#         -DOUTPUT=<doc.html> -P markdown-html.cmake
foreach(var MARKDOWN INPUT STYLE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "markdown-html: ${var} is not set")
  endif()
endforeach()

# GitHub's Markdown, tables included; raw HTML in the text (the reference's
# note for developers) is left out.
execute_process(
  COMMAND "${MARKDOWN}" --extension table --validate-utf8 --to html "${INPUT}"
  OUTPUT_VARIABLE body
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "markdown-html: ${MARKDOWN} failed on ${INPUT}: ${status}")
endif()

string(REGEX REPLACE "href=\"([^\":/]+)\\.md\"" "href=\"\\1.html\"" body "${body}")
string(REGEX REPLACE ">([^<\":/]+)\\.md</a>" ">\\1.html</a>" body "${body}")

# A flag name never breaks at its hyphens (--nextcloud- / url): each is kept
# whole by the style sheet's .flag, wherever it stands. Copied, it is the
# same text.
string(REGEX REPLACE "([ >(])(--?[a-zA-Z][a-zA-Z0-9-]*)"
       "\\1<span class=\"flag\">\\2</span>" body "${body}")

# A settings key (nextcloud.upload.chunkSize) may break after each of its
# dots: a break opportunity (<wbr>) after one more dot per pass.
foreach(pass RANGE 4)
  string(REGEX REPLACE
         "<code>(([a-zA-Z]+\\.<wbr>)*[a-zA-Z]+)\\.([a-zA-Z][a-zA-Z.]*)</code>"
         "<code>\\1.<wbr>\\3</code>" body "${body}")
endforeach()

# The title is the document's first heading, without its markup.
string(REGEX MATCH "<h1>([^\n]*)</h1>" heading "${body}")
string(REGEX REPLACE "<[^>]*>" "" title "${CMAKE_MATCH_1}")
if(title STREQUAL "")
  message(FATAL_ERROR "markdown-html: ${INPUT} has no heading of level 1")
endif()

file(READ "${STYLE}" style)
file(WRITE "${OUTPUT}" "<!DOCTYPE html>
<html lang=\"ru\">
<head>
<meta charset=\"utf-8\">
<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>${title}</title>
<style>
${style}</style>
</head>
<body>
${body}</body>
</html>
")
