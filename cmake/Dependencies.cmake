# Imported targets for the system libraries, each failing with the Debian package to install.
#   Deps::TIFF     libtiff and its codecs  (libtiff-dev; link list from pkg-config libtiff-4)
#   Deps::GeoTIFF  libgeotiff              (libgeotiff-dev)
#   Deps::HDF4     HDF4, "alt" build       (libhdf4-alt-dev)
#   Deps::HDFEOS   HDF-EOS2 + GCTP         (libhdfeos-dev, libgctp-dev; GCTP from pkg-config gctp)
#   Deps::XXHash   xxHash, for the XXH3 checksum that ties a raw file to its sidecar
#                                          (libxxhash-dev; pkg-config libxxhash)
# and, at build time only, PROJ's database and the program that reads it:
#   PROJ_DB        proj.db, which rastdump's datum and unit tables are made from (proj-data)
#   SQLITE3        the sqlite3 shell that makes them (sqlite3)
#
# By default every library is the system's shared one, so that the next run after an
# `apt upgrade` already uses the mended library. The one exception is libgeotiff (LAZY_PROJ):
# its shared library loads libproj and some forty libraries behind it at every start, which
# costs more than converting a small raster. It is linked from its static archive instead, and
# reaches PROJ through third_party/proj_lazy, which opens libproj only for the codes that need
# its database. LINK_STATIC_DEPS embeds the rest as well.
#
# The link modes, by the two options: what the programs load as shared libraries and what they
# embed (link from the static archive).
#
#   mode     LAZY_PROJ  LINK_STATIC_DEPS  libtiff,    HDF4, HDF-EOS2,  libgeotiff  libproj    C++ runtime
#                                         xxHash      GCTP, XDR
#   default  ON         OFF               shared      embedded         embedded    on demand  embedded in gridload only
#   shared   OFF        OFF               shared      embedded         shared      at start   embedded in gridload only
#   static   ON         ON                embedded    embedded         embedded    on demand  embedded
#   -        OFF        ON                refused: libgeotiff's shared library would bring a second libtiff
#
# EMBED_HDF=OFF loads HDF4, HDF-EOS2, GCTP and XDR (libtirpc) shared in the first two modes.
# They are embedded by default because gridload alone uses them, only to write files and read
# back the files it wrote itself, never a file from outside: a security update of them protects
# nothing there, while loading them (libtirpc brings Kerberos) doubled the start-up time.
#
# "On demand": proj_lazy opens libproj for a code that needs PROJ's database. Instrumented builds
# (ENABLE_SANITIZERS, ENABLE_FUZZING) keep HDF4, HDF-EOS2, GCTP and the C++ runtime shared in
# every mode, for the sanitizers' runtime and the leak suppressions. Of the presets
# (CMakePresets.json), default, sanitizers and fuzz build the default mode and static the static
# one; scripts/test.sh builds and tests those two, not "shared".
#
# Every static archive linked is recorded in the global property GEOGRID_EMBEDDED_ARCHIVES, so
# that the package can name what it embeds.

set(_multiarch_include "/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")

function(dep_require var what package)
  if(NOT ${var})
    message(FATAL_ERROR
      "${what} not found. On Debian install it with: apt-get install ${package} "
      "(or run: bash scripts/setup.sh)")
  endif()
endfunction()

function(dep_imported name include_dirs)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${include_dirs}")
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

# The static archive lib<name>.a, recorded as embedded; a fatal error when it is missing.
function(dep_archive var name hints)
  find_library(DEP_ARCHIVE_${name} NAMES lib${name}.a HINTS ${hints})
  if(NOT DEP_ARCHIVE_${name})
    message(FATAL_ERROR "Static archive lib${name}.a not found. Install the Debian -dev package "
                        "that ships it, or configure without LINK_STATIC_DEPS.")
  endif()
  set_property(GLOBAL APPEND PROPERTY GEOGRID_EMBEDDED_ARCHIVES "${DEP_ARCHIVE_${name}}")
  set(${var} "${DEP_ARCHIVE_${name}}" PARENT_SCOPE)
endfunction()

# The link list of pkg-config modules for a static link (`pkg-config --static --libs`), with
# every library named turned into its archive; the C library's own parts stay shared.
function(dep_pkg_static var prefix)
  set(items "")
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(name MATCHES "^(c|m|dl|rt|pthread)$")
      list(APPEND items ${name})
    else()
      dep_archive(archive ${name} "${${prefix}_STATIC_LIBRARY_DIRS}")
      list(APPEND items "${archive}")
    endif()
  endforeach()
  if("-pthread" IN_LIST ${prefix}_STATIC_LDFLAGS_OTHER)
    list(APPEND items Threads::Threads)
  endif()
  set(${var} ${items} PARENT_SCOPE)
endfunction()

if(LINK_STATIC_DEPS AND NOT LAZY_PROJ)
  message(FATAL_ERROR "LINK_STATIC_DEPS needs LAZY_PROJ: libgeotiff's shared library would bring "
                      "a second, shared libtiff into the program.")
endif()

find_package(PkgConfig QUIET)
dep_require(PKG_CONFIG_FOUND "pkg-config" pkg-config)

# libtiff
pkg_check_modules(TIFF QUIET IMPORTED_TARGET libtiff-4)
dep_require(TIFF_FOUND "libtiff (pkg-config module libtiff-4)" libtiff-dev)
set(_tiff_link PkgConfig::TIFF)
if(LINK_STATIC_DEPS)
  dep_pkg_static(_tiff_link TIFF)
endif()
dep_imported(Deps::TIFF "${TIFF_INCLUDE_DIRS}" ${_tiff_link})

# libgeotiff: Debian ships neither a pkg-config module nor a CMake package for it.
find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff libgeotiff)
dep_require(GEOTIFF_INCLUDE_DIR "libgeotiff header geotiff.h" libgeotiff-dev)
file(STRINGS "${GEOTIFF_INCLUDE_DIR}/geotiff.h" _geotiff_define REGEX "define LIBGEOTIFF_VERSION ")
string(REGEX MATCH "([0-9])([0-9])([0-9])[0-9]$" _ "${_geotiff_define}")
set(GEOTIFF_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
if(LAZY_PROJ)
  dep_archive(_geotiff_link geotiff "")
  find_package(PROJ CONFIG QUIET)
  dep_require(PROJ_FOUND "PROJ's CMake package (PROJConfig.cmake)" libproj-dev)
  # proj_lazy (third_party/proj_lazy) stands in for libproj; libgeotiff also uses libm.
  list(APPEND _geotiff_link proj_lazy m)
else()
  find_library(GEOTIFF_LIB NAMES geotiff)
  dep_require(GEOTIFF_LIB "libgeotiff library" libgeotiff-dev)
  # rastdump reads coordinate systems given as WKT with PROJ itself, beside libgeotiff.
  find_package(PROJ CONFIG QUIET)
  dep_require(PROJ_FOUND "PROJ's CMake package (PROJConfig.cmake)" libproj-dev)
  set(_geotiff_link "${GEOTIFF_LIB}" PROJ::proj)
endif()
dep_imported(Deps::GeoTIFF "${GEOTIFF_INCLUDE_DIR}" ${_geotiff_link} Deps::TIFF)

# gridinfo opens libproj itself, only when it needs it (WKT, a coverage in longitudes and
# latitudes): PROJ's headers and the name the loader knows the library by.
if(NOT PROJ_FOUND)
  find_package(PROJ CONFIG QUIET)
  dep_require(PROJ_FOUND "PROJ's CMake package (PROJConfig.cmake)" libproj-dev)
endif()

# PROJ's database, whose EPSG dataset rastdump's tables of datums and metre twins are made from
# at build time (rastdump/crs_tables.sql); rastdump never opens it for them at run time.
find_file(PROJ_DB proj.db PATHS /usr/share/proj "${PROJ_DIR}/../../../share/proj" NO_DEFAULT_PATH)
dep_require(PROJ_DB "PROJ's database proj.db" proj-data)
find_program(SQLITE3 sqlite3)
dep_require(SQLITE3 "The sqlite3 shell, which reads PROJ's database at build time," sqlite3)

# HDF4: Debian builds HDF-EOS2 against the "alt" HDF4 (netCDF API renamed), so the alt
# libraries must be the ones linked, never the plain mfhdf/df. It has no pkg-config module.
find_path(HDF4_INCLUDE_DIR mfhdf.h PATH_SUFFIXES hdf)
find_library(HDF4_MFHDF_LIB NAMES mfhdfalt)
find_library(HDF4_DF_LIB NAMES dfalt)
dep_require(HDF4_INCLUDE_DIR "HDF4 header mfhdf.h" libhdf4-alt-dev)
dep_require(HDF4_MFHDF_LIB "HDF4 library mfhdfalt" libhdf4-alt-dev)
dep_require(HDF4_DF_LIB "HDF4 library dfalt" libhdf4-alt-dev)
set(_hdf4_link "${HDF4_MFHDF_LIB}" "${HDF4_DF_LIB}")
# Instrumented builds keep HDF4 shared: HDF4 loses memory of its own on its error paths, and
# the leak checker's suppressions can single out the library only by its file.
set(HDF_STATIC OFF)
if((LINK_STATIC_DEPS OR EMBED_HDF) AND NOT INSTRUMENTED)
  set(HDF_STATIC ON)
  dep_archive(_mfhdf_archive mfhdfalt "")
  dep_archive(_df_archive dfalt "")
  # The archives record nothing of what they need (their .la files list no dependencies):
  # the libraries HDF4's shared build links, JPEG, zlib and XDR, which glibc no longer carries.
  pkg_check_modules(HDF4_NEEDS QUIET libjpeg zlib libtirpc)
  dep_require(HDF4_NEEDS_FOUND "pkg-config modules libjpeg, zlib and libtirpc"
              "libjpeg-dev zlib1g-dev libtirpc-dev")
  if(LINK_STATIC_DEPS)
    dep_pkg_static(_hdf4_needs HDF4_NEEDS)
  else()
    # XDR from libtirpc's archive: its shared library loads Kerberos (seven libraries) at
    # every start for RPC authentication HDF4 never uses. JPEG and zlib stay shared.
    pkg_check_modules(TIRPC QUIET libtirpc)
    dep_pkg_static(_hdf4_needs TIRPC)
    list(APPEND _hdf4_needs jpeg z)
  endif()
  set(_hdf4_link "${_mfhdf_archive}" "${_df_archive}" ${_hdf4_needs})
endif()
dep_imported(Deps::HDF4 "${HDF4_INCLUDE_DIR}" ${_hdf4_link})

# GCTP: linked only; nothing here includes its headers.
pkg_check_modules(GCTP QUIET IMPORTED_TARGET gctp)
dep_require(GCTP_FOUND "GCTP (pkg-config module gctp)" libgctp-dev)
set(_gctp_link PkgConfig::GCTP)
if(HDF_STATIC)
  dep_pkg_static(_gctp_link GCTP)
endif()

# HDF-EOS2: HdfEosDef.h sits in the multiarch include dir and needs mfhdf.h included first.
# Debian's hdf-eos4.pc names a library "hdf4" that does not exist, so it is not used.
find_path(HDFEOS_INCLUDE_DIR HdfEosDef.h
  PATHS "${_multiarch_include}/hdf" "${_multiarch_include}"
  PATH_SUFFIXES hdf hdfeos)
dep_require(HDFEOS_INCLUDE_DIR "HDF-EOS2 header HdfEosDef.h" libhdfeos-dev)
if(HDF_STATIC)
  dep_archive(_hdfeos_link hdfeos "")
else()
  find_library(HDFEOS_LIB NAMES hdfeos)
  dep_require(HDFEOS_LIB "HDF-EOS2 library hdfeos" libhdfeos-dev)
  set(_hdfeos_link "${HDFEOS_LIB}")
endif()
dep_imported(Deps::HDFEOS "${HDFEOS_INCLUDE_DIR}" ${_hdfeos_link} ${_gctp_link} Deps::HDF4)

# xxHash: the sidecar's checksum of the pair.
pkg_check_modules(XXHASH QUIET IMPORTED_TARGET libxxhash)
dep_require(XXHASH_FOUND "xxHash (pkg-config module libxxhash)" libxxhash-dev)
set(_xxhash_link PkgConfig::XXHASH)
if(LINK_STATIC_DEPS)
  dep_pkg_static(_xxhash_link XXHASH)
endif()
dep_imported(Deps::XXHash "${XXHASH_INCLUDE_DIRS}" ${_xxhash_link})
