# What is installed beside the programs as Debian's policy asks for it: the manual pages and the
# changelog compressed (gzip -9n, which leaves no time stamp in the file), and the copyright
# file: the project's licence and, for every static archive linked into the programs, the
# copyright file of the Debian package it comes from.

find_program(GZIP_PROGRAM gzip REQUIRED)

set(_doc_build ${CMAKE_BINARY_DIR}/doc)
set(_compressed "")
foreach(source man/rastdump.1 man/gridload.1 man/gridinfo.1 docs/changelog)
  get_filename_component(_name ${source} NAME)
  set(_out ${_doc_build}/${_name}.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_doc_build}
    COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/${source} > ${_out}
    DEPENDS ${CMAKE_SOURCE_DIR}/${source} VERBATIM)
  list(APPEND _compressed ${_out})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${_compressed})
install(FILES ${_doc_build}/rastdump.1.gz ${_doc_build}/gridload.1.gz ${_doc_build}/gridinfo.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_doc_build}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file, written when the build is configured, from the archives it links.
function(geogrid_copyright_file out)
  file(READ ${CMAKE_SOURCE_DIR}/LICENSE _licence)
  set(_text "geogrid\n\n${_licence}")
  get_property(_archives GLOBAL PROPERTY GEOGRID_EMBEDDED_ARCHIVES)
  set(_seen "")
  foreach(archive IN LISTS _archives)
    get_filename_component(_real "${archive}" REALPATH)
    execute_process(COMMAND dpkg-query -S "${_real}" OUTPUT_VARIABLE _owner ERROR_QUIET
                    RESULT_VARIABLE _rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE ":.*" "" _package "${_owner}")
    if(NOT _rc EQUAL 0 OR _package IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_package})
    get_filename_component(_copyright /usr/share/doc/${_package}/copyright REALPATH)
    if(EXISTS ${_copyright})
      file(READ ${_copyright} _theirs)
      string(APPEND _text "\n\n-- Embedded from ${_package} (${archive}), as its Debian package states:\n\n${_theirs}")
    endif()
  endforeach()
  file(WRITE ${out} "${_text}")
endfunction()
geogrid_copyright_file(${_doc_build}/copyright)
install(FILES ${_doc_build}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# lintian does not know the Static-Built-Using field yet (Debian policy 4.6.2 does): its
# warning on it is a false positive, overridden with that reason.
set(_overrides
  "# Static-Built-Using is a policy field (4.6.2) lintian does not know yet.\n"
  "geogrid: unknown-field Static-Built-Using\n")
if(LINK_STATIC_DEPS)
  # The static build embeds its libraries on purpose and names each in Static-Built-Using.
  list(APPEND _overrides
    "# Embedded on purpose in the static build, and named in Static-Built-Using.\n"
    "geogrid: embedded-library\n")
endif()
file(WRITE ${_doc_build}/lintian-overrides ${_overrides})
install(FILES ${_doc_build}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME geogrid)
