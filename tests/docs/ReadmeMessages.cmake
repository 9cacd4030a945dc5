# cmake -DREADME=README.md -DMESSAGES=packaging/messages.txt [-DUPDATE=ON] -P ReadmeMessages.cmake:
# fails where the table in README.md's "## Messages" (its ```text block) is not the text of
# messages.txt; with UPDATE=ON puts that text there instead.
include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/Messages.cmake)
quillbrand_read_messages(table ${MESSAGES})

file(READ ${README} readme)
string(FIND "${readme}" "\n## Messages\n" section)
if(section EQUAL -1)
  message(FATAL_ERROR "${README} has no section \"## Messages\"")
endif()
string(SUBSTRING "${readme}" ${section} -1 rest)
set(opening "\n```text\n")
string(FIND "${rest}" "${opening}" start)
if(NOT start EQUAL -1)
  string(LENGTH "${opening}" opening_length)
  math(EXPR first "${section} + ${start} + ${opening_length}")
  string(SUBSTRING "${readme}" ${first} -1 block)
  string(FIND "${block}" "\n```\n" length)
endif()
if(start EQUAL -1 OR length EQUAL -1)
  message(FATAL_ERROR "${README}'s \"## Messages\" holds no ```text block")
endif()
string(SUBSTRING "${block}" 0 ${length} copy)

if(copy STREQUAL table)
  return()
endif()
if(UPDATE)
  string(SUBSTRING "${readme}" 0 ${first} before)
  math(EXPR after_start "${first} + ${length}")
  string(SUBSTRING "${readme}" ${after_start} -1 after)
  file(WRITE ${README} "${before}${table}${after}")
  message(STATUS "${README}: the message table is the text of ${MESSAGES} now")
  return()
endif()
message(FATAL_ERROR "The message table in ${README} is not the text of ${MESSAGES} (without its "
                    "# lines); cmake -DREADME=${README} -DMESSAGES=${MESSAGES} -DUPDATE=ON -P "
                    "${CMAKE_CURRENT_LIST_FILE} puts it there")
