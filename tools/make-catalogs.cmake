# Builds the message catalogs into the program: every string literal of
# ui/Messages.h is a text to translate (the template, OUTPUT_DIR/onlineinstaller.pot);
# each res/po/<language>.po is merged with it, checked and compiled, and the
# compiled catalogs become a C++ table.
#   cmake -DXGETTEXT=... -DMSGMERGE=... -DMSGATTRIB=... -DMSGFMT=... -DMESSAGES=ui/Messages.h
#         -DPO_DIR=res/po -DOUTPUT_DIR=dir -DOUTPUT=Catalogs.cpp -P make-catalogs.cmake
# Fails, naming the catalog, when msgfmt --check refuses one: format strings
# that do not match the English, or a broken header.
foreach(_var XGETTEXT MSGMERGE MSGATTRIB MSGFMT MESSAGES PO_DIR OUTPUT_DIR OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "make-catalogs.cmake needs -D${_var}=...")
  endif()
endforeach()

function(run_tool what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${what}:\n${_out}${_err}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
# No header and no source locations: nothing of the day or the checkout gets
# into the catalogs, so the program's bytes stay the same from build to build.
get_filename_component(_messagesDir "${MESSAGES}" DIRECTORY)
get_filename_component(_messagesName "${MESSAGES}" NAME)
set(_pot "${OUTPUT_DIR}/onlineinstaller.pot")
set(_plurals "${OUTPUT_DIR}/plurals.pot")
foreach(_pass "--extract-all;--output=${_pot}" "--keyword=;--keyword=Plural:1,2;--output=${_plurals}")
  execute_process(
    COMMAND "${XGETTEXT}" ${_pass} --language=C++ --from-code=UTF-8 --omit-header --no-location --no-wrap
            --add-comments=TRANSLATORS ${_messagesName}
    WORKING_DIRECTORY "${_messagesDir}" RESULT_VARIABLE _status ERROR_VARIABLE _err)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "xgettext could not read ${MESSAGES}:\n${_err}")
  endif()
endforeach()
# Every literal is a text, and the two of a Plural("...", "...") call are one
# text with a plural form: the first pass sees them as two plain texts (with
# --extract-all xgettext knows no keywords), the second sees only the pairs,
# which take the singular's place in the template.
file(READ "${_pot}" _template)
if(EXISTS "${_plurals}")
  file(READ "${_plurals}" _pairs)
  string(REGEX MATCHALL "msgid \"[^\n]*\"\nmsgid_plural \"[^\n]*\"\n" _pairs "${_pairs}")
  foreach(_pair IN LISTS _pairs)
    string(REGEX REPLACE "^(msgid \"[^\n]*\")\n.*$" "\\1" _singular "${_pair}")
    string(REGEX REPLACE "^.*\n(msgid_plural \"[^\n]*\")\n$" "\\1" _plural "${_pair}")
    string(FIND "${_template}" "${_singular}\nmsgstr \"\"\n" _at)
    if(_at EQUAL -1)
      message(FATAL_ERROR "${MESSAGES}: the texts of a Plural call are single lines without \\n: ${_singular}")
    endif()
    string(REPLACE "${_singular}\nmsgstr \"\"\n" "${_singular}\n${_plural}\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n"
      _template "${_template}")
    # The plural's own plain entry, with its comments, when it differs from
    # the singular; entries are separated by an empty line.
    string(REGEX REPLACE "^msgid_plural " "msgid " _plural "${_plural}")
    string(FIND "${_template}" "\n${_plural}\nmsgstr \"\"\n" _at)
    if(NOT _plural STREQUAL _singular AND NOT _at EQUAL -1)
      string(SUBSTRING "${_template}" 0 ${_at} _head)
      string(FIND "${_head}" "\n\n" _start REVERSE)
      if(_start EQUAL -1)
        set(_head "")
      else()
        math(EXPR _start "${_start} + 2")
        string(SUBSTRING "${_template}" 0 ${_start} _head)
      endif()
      string(LENGTH "\n${_plural}\nmsgstr \"\"\n" _length)
      math(EXPR _end "${_at} + ${_length}")
      string(SUBSTRING "${_template}" ${_end} -1 _tail)
      string(REGEX REPLACE "^\n" "" _tail "${_tail}")
      set(_template "${_head}${_tail}")
    endif()
  endforeach()
endif()
file(WRITE "${_pot}" "${_template}")

file(GLOB _poFiles "${PO_DIR}/*.po")
list(SORT _poFiles)
if(NOT _poFiles)
  message(FATAL_ERROR "no catalogs (*.po) in ${PO_DIR}")
endif()
set(_arrays "")
set(_entries "")
foreach(_po IN LISTS _poFiles)
  get_filename_component(_name "${_po}" NAME_WE)
  if(NOT _name MATCHES "^[a-z][a-z][a-z]?(_[A-Z][A-Z])?$")
    message(FATAL_ERROR "${_po}: a catalog is named after its language, as de.po or pt_BR.po")
  endif()
  set(_merged "${OUTPUT_DIR}/${_name}.merged.po")
  set(_checked "${OUTPUT_DIR}/${_name}.checked.po")
  set(_mo "${OUTPUT_DIR}/${_name}.mo")
  # Only the texts of Messages.h; an entry for a text that is gone is left out.
  run_tool("msgmerge could not merge ${_po}"
    "${MSGMERGE}" --quiet --no-fuzzy-matching --no-wrap --output-file=${_merged} ${_po} ${_pot})
  # msgmerge marks a translation whose format string does not match the
  # English as fuzzy, and fuzzy entries are left out without a word: the
  # check sees every entry, so such a catalog stops the build.
  run_tool("msgattrib could not read ${_merged}"
    "${MSGATTRIB}" --clear-fuzzy --no-obsolete --output-file=${_checked} ${_merged})
  run_tool("${_po} does not pass msgfmt --check (format strings must match the English)"
    "${MSGFMT}" --check --output-file=/dev/null ${_checked})
  run_tool("msgfmt could not compile ${_po}" "${MSGFMT}" --output-file=${_mo} ${_merged})

  file(READ "${_mo}" _hex HEX)
  string(LENGTH "${_hex}" _length)
  math(EXPR _size "${_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "const unsigned char MO_${_name}[] = {${_bytes}};\n")
  string(APPEND _entries "    {\"${_name}\", MO_${_name}, ${_size}},\n")
endforeach()

file(WRITE "${OUTPUT}.new"
  "// Generated by tools/make-catalogs.cmake from res/po: do not edit.\n"
  "#include \"ui/CatalogData.h\"\n\n"
  "namespace {\n${_arrays}} // namespace\n\n"
  "const EmbeddedCatalog EMBEDDED_CATALOGS[] = {\n${_entries}};\n"
  "const std::size_t EMBEDDED_CATALOG_COUNT = sizeof EMBEDDED_CATALOGS / sizeof EMBEDDED_CATALOGS[0];\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
