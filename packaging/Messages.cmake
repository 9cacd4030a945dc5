# The table of messages (messages.txt) as the READMEs show it and as a manual page section, and
# the one width of the plain texts that hold it.

set(QUILLBRAND_TEXT_WIDTH 78)

# quillbrand_check_width(NAME TEXT): fails where a line of TEXT is wider than
# QUILLBRAND_TEXT_WIDTH characters, naming NAME and the line.
function(quillbrand_check_width name text)
  # A character's UTF-8 continuation bytes take no column.
  string(ASCII 128 continuation_first)
  string(ASCII 191 continuation_last)
  string(REPLACE ";" "," lines "${text}")
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[${continuation_first}-${continuation_last}]" "" columns "${line}")
    string(LENGTH "${columns}" width)
    if(width GREATER QUILLBRAND_TEXT_WIDTH)
      message(FATAL_ERROR "${name}: a line is wider than ${QUILLBRAND_TEXT_WIDTH} "
                          "characters: ${line}")
    endif()
  endforeach()
endfunction()

# quillbrand_read_messages(VAR FILE): FILE's text without its comment lines, as the READMEs hold
# it; fails where a line is too wide.
function(quillbrand_read_messages var file)
  file(READ ${file} text)
  string(REGEX REPLACE "(^|\n)#[^\n]*" "\\1" text "${text}")
  string(STRIP "${text}" text)
  quillbrand_check_width(${file} "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# quillbrand_messages_roff(VAR TEXT): TEXT as the body of a manual page section: a group's title
# is a subsection, an entry a tagged paragraph.
function(quillbrand_messages_roff var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  # Quoted exactly, not as typographic quotes.
  string(REPLACE "`" "\\(ga" text "${text}")
  string(REPLACE "'" "\\(aq" text "${text}")
  foreach(pair "ä;\\(:a" "ö;\\(:o" "ü;\\(:u" "Ä;\\(:A" "Ö;\\(:O" "Ü;\\(:U" "ß;\\(ss" "„;\\(Bq"
               "“;\\(lq" "”;\\(rq")
    list(GET pair 0 letter)
    list(GET pair 1 escape)
    string(REPLACE "${letter}" "${escape}" text "${text}")
  endforeach()
  set(text "\n${text}\n")
  string(REPLACE "\n." "\n\\&." text "${text}")
  string(REGEX REPLACE "\n([^\n]+)\n~+\n" "\n.SS \\1\n" text "${text}")
  string(REGEX REPLACE "\n  ([^ ])" " \\1" text "${text}")
  string(REGEX REPLACE "\n([^ \n][^\n]*)\n    " "\n.TP\n\\1\n    " text "${text}")
  string(REPLACE "\n    " "\n" text "${text}")
  string(REGEX REPLACE "\n\n+" "\n.PP\n" text "${text}")
  string(REPLACE ".PP\n.TP\n" ".TP\n" text "${text}")
  string(REPLACE ".PP\n.SS " ".SS " text "${text}")
  string(STRIP "${text}" text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
