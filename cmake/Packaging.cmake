# The Debian package: `cpack -G DEB` in the build directory writes geogrid_<version>_<arch>.deb.
# dpkg-shlibdeps derives the dependencies on the shared libraries the programs link. What it
# cannot see is added here: libproj, which gridinfo (and rastdump with LAZY_PROJ) opens itself, and the
# Static-Built-Using field naming the source packages of every static archive embedded, so that
# a security update of one of them can be traced to this package (it needs a rebuild then).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME geogrid)
set(CPACK_PACKAGE_CONTACT "geogrid maintainers <maintainers@geogrid.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "rastdump writes the pixels of a GeoTIFF as a raw raster with a text sidecar\n\
describing the grid; gridload writes the two as one HDF-EOS2 grid file;\n\
gridinfo describes a grid and writes the GDAL VRT and MapServer layer that\n\
serve it exactly.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)

# The binary package that ships `file`, and the dpkg-query answer for it; "" off Debian.
function(deb_package_of var file)
  get_filename_component(real "${file}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner ERROR_QUIET
                  RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(package "")
  if(rc EQUAL 0)
    string(REGEX REPLACE ":.*" "" package "${owner}")
  endif()
  set(${var} "${package}" PARENT_SCOPE)
endfunction()

# The dependency libproj's own package declares for programs linking it (its shlibs file).
get_target_property(_proj_file PROJ::proj LOCATION)
deb_package_of(_proj_package "${_proj_file}")
if(_proj_package)
  execute_process(COMMAND dpkg-query --control-show "${_proj_package}" shlibs
                  OUTPUT_VARIABLE _proj_shlibs ERROR_QUIET)
  string(REGEX MATCH "libproj [^ ]+ ([^\n]+)" _ "${_proj_shlibs}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS)
  message(STATUS "No Debian package found for ${_proj_file}; the package will not depend on libproj")
endif()

get_property(_archives GLOBAL PROPERTY GEOGRID_EMBEDDED_ARCHIVES)
set(_built_using "")
foreach(archive IN LISTS _archives)
  deb_package_of(_package "${archive}")
  if(NOT _package)
    message(STATUS "No Debian package found for ${archive}; left out of Static-Built-Using")
    continue()
  endif()
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})" "${_package}"
                  OUTPUT_VARIABLE _source ERROR_QUIET)
  list(APPEND _built_using "${_source}")
endforeach()
list(REMOVE_DUPLICATES _built_using)
list(JOIN _built_using ", " CPACK_GEOGRID_STATIC_BUILT_USING)
# CPack has no variable for this field; a script adds it to the finished package.
if(CPACK_GEOGRID_STATIC_BUILT_USING)
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/AddStaticBuiltUsing.cmake")
endif()

include(CPack)
