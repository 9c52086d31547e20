# Imported targets for the system libraries, each failing with the Debian package to install.
#   Deps::TIFF     libtiff          (libtiff-dev)
#   Deps::GeoTIFF  libgeotiff       (libgeotiff-dev)
#   Deps::HDF4     HDF4, "alt" build (libhdf4-alt-dev)
#   Deps::HDFEOS   HDF-EOS2 + GCTP  (libhdfeos-dev, libgctp-dev)
#
# With LINK_STATIC_DEPS (the default) they come from the static archives Debian ships beside
# the shared libraries. A run of either program is mostly start-up on small rasters, and most
# of the start-up is the dynamic loader: libgeotiff alone pulls in libproj and, through it,
# some forty libraries. Statically linked, libgeotiff reaches PROJ through the lazy_proj
# target, which opens libproj only for the codes that need its database.

set(_multiarch_include "/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")

function(dep_require var what package)
  if(NOT ${var})
    message(FATAL_ERROR
      "${what} not found. On Debian install it with: apt-get install ${package} "
      "(or run: bash scripts/setup.sh)")
  endif()
endfunction()

# Static archives lib<name>.a for every name given, in order, or nothing if one is missing.
function(dep_static_archives var)
  set(found "")
  foreach(name IN LISTS ARGN)
    find_library(DEP_STATIC_${name} NAMES lib${name}.a)
    if(NOT DEP_STATIC_${name})
      message(STATUS "Static lib${name}.a not found; linking the shared libraries")
      set(${var} "" PARENT_SCOPE)
      return()
    endif()
    list(APPEND found "${DEP_STATIC_${name}}")
  endforeach()
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

function(dep_imported name include_dirs)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${include_dirs}")
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

# libtiff
find_path(TIFF_INCLUDE_DIR tiffio.h)
find_library(TIFF_LIB NAMES tiff)
dep_require(TIFF_INCLUDE_DIR "libtiff header tiffio.h" libtiff-dev)
dep_require(TIFF_LIB "libtiff library" libtiff-dev)
set(_tiff_link "${TIFF_LIB}")
if(LINK_STATIC_DEPS)
  dep_static_archives(_tiff_static tiff webp Lerc jbig zstd lzma jpeg deflate z)
  if(_tiff_static)
    set(_tiff_link ${_tiff_static} m Threads::Threads)
  endif()
endif()
dep_imported(Deps::TIFF "${TIFF_INCLUDE_DIR}" ${_tiff_link})

# libgeotiff
find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff libgeotiff)
find_library(GEOTIFF_LIB NAMES geotiff)
dep_require(GEOTIFF_INCLUDE_DIR "libgeotiff header geotiff.h" libgeotiff-dev)
dep_require(GEOTIFF_LIB "libgeotiff library" libgeotiff-dev)
set(_geotiff_link "${GEOTIFF_LIB}")
set(LAZY_PROJ OFF)
if(LINK_STATIC_DEPS AND _tiff_static)
  dep_static_archives(_geotiff_static geotiff)
  find_path(PROJ_INCLUDE_DIR proj.h)
  find_library(PROJ_LIB NAMES proj)
  dep_require(PROJ_INCLUDE_DIR "PROJ header proj.h" libproj-dev)
  dep_require(PROJ_LIB "PROJ library" libproj-dev)
  # The name the loader knows the library by, as a program linked to it would record it.
  execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${PROJ_LIB}" OUTPUT_VARIABLE _proj_headers
                  RESULT_VARIABLE _objdump_rc ERROR_QUIET)
  string(REGEX MATCH "SONAME +([^ \n]+)" _ "${_proj_headers}")
  set(PROJ_SONAME "${CMAKE_MATCH_1}")
  if(_geotiff_static AND PROJ_SONAME)
    set(_geotiff_link ${_geotiff_static} lazy_proj)
    set(LAZY_PROJ ON)
  endif()
endif()
dep_imported(Deps::GeoTIFF "${GEOTIFF_INCLUDE_DIR}" ${_geotiff_link} Deps::TIFF)

# HDF4: Debian builds HDF-EOS2 against the "alt" HDF4 (netCDF API renamed), so the
# alt libraries must be the ones linked, never the plain mfhdf/df.
find_path(HDF4_INCLUDE_DIR mfhdf.h PATH_SUFFIXES hdf)
find_library(HDF4_MFHDF_LIB NAMES mfhdfalt)
find_library(HDF4_DF_LIB NAMES dfalt)
dep_require(HDF4_INCLUDE_DIR "HDF4 header mfhdf.h" libhdf4-alt-dev)
dep_require(HDF4_MFHDF_LIB "HDF4 library mfhdfalt" libhdf4-alt-dev)
dep_require(HDF4_DF_LIB "HDF4 library dfalt" libhdf4-alt-dev)
set(_hdf4_link "${HDF4_MFHDF_LIB}" "${HDF4_DF_LIB}")
# Instrumented builds keep HDF4 shared: HDF4 loses memory of its own on its error paths, and
# the leak checker's suppressions can single out the library only by its file.
if(LINK_STATIC_DEPS AND NOT INSTRUMENTED)
  # HDF4 writes its netCDF layer through XDR, which glibc no longer carries: libtirpc.
  dep_static_archives(_hdf4_static mfhdfalt dfalt jpeg z tirpc)
  if(_hdf4_static)
    set(_hdf4_link ${_hdf4_static} m)
  endif()
endif()
dep_imported(Deps::HDF4 "${HDF4_INCLUDE_DIR}" ${_hdf4_link})

# GCTP: linked only; nothing here includes its headers.
find_library(GCTP_LIB NAMES gctp)
dep_require(GCTP_LIB "GCTP library" libgctp-dev)

# HDF-EOS2: HdfEosDef.h sits in the multiarch include dir and needs mfhdf.h included first.
find_path(HDFEOS_INCLUDE_DIR HdfEosDef.h
  PATHS "${_multiarch_include}/hdf" "${_multiarch_include}"
  PATH_SUFFIXES hdf hdfeos)
find_library(HDFEOS_LIB NAMES hdfeos)
dep_require(HDFEOS_INCLUDE_DIR "HDF-EOS2 header HdfEosDef.h" libhdfeos-dev)
dep_require(HDFEOS_LIB "HDF-EOS2 library hdfeos" libhdfeos-dev)
set(_hdfeos_link "${HDFEOS_LIB}" "${GCTP_LIB}")
if(LINK_STATIC_DEPS AND _hdf4_static)
  dep_static_archives(_hdfeos_static hdfeos gctp)
  if(_hdfeos_static)
    set(_hdfeos_link ${_hdfeos_static})
  endif()
endif()
dep_imported(Deps::HDFEOS "${HDFEOS_INCLUDE_DIR}" ${_hdfeos_link} Deps::HDF4)
