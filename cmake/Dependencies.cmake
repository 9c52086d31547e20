# Imported targets for the system libraries, each failing with the Debian package to install.
#   Deps::TIFF     libtiff          (libtiff-dev)
#   Deps::GeoTIFF  libgeotiff       (libgeotiff-dev)
#   Deps::HDF4     HDF4, "alt" build (libhdf4-alt-dev)
#   Deps::HDFEOS   HDF-EOS2 + GCTP  (libhdfeos-dev, libgctp-dev)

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

# libtiff
find_path(TIFF_INCLUDE_DIR tiffio.h)
find_library(TIFF_LIB NAMES tiff)
dep_require(TIFF_INCLUDE_DIR "libtiff header tiffio.h" libtiff-dev)
dep_require(TIFF_LIB "libtiff library" libtiff-dev)
dep_imported(Deps::TIFF "${TIFF_INCLUDE_DIR}" "${TIFF_LIB}")

# libgeotiff
find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff libgeotiff)
find_library(GEOTIFF_LIB NAMES geotiff)
dep_require(GEOTIFF_INCLUDE_DIR "libgeotiff header geotiff.h" libgeotiff-dev)
dep_require(GEOTIFF_LIB "libgeotiff library" libgeotiff-dev)
dep_imported(Deps::GeoTIFF "${GEOTIFF_INCLUDE_DIR}" "${GEOTIFF_LIB}" Deps::TIFF)

# HDF4: Debian builds HDF-EOS2 against the "alt" HDF4 (netCDF API renamed), so the
# alt libraries must be the ones linked, never the plain mfhdf/df.
find_path(HDF4_INCLUDE_DIR mfhdf.h PATH_SUFFIXES hdf)
find_library(HDF4_MFHDF_LIB NAMES mfhdfalt)
find_library(HDF4_DF_LIB NAMES dfalt)
dep_require(HDF4_INCLUDE_DIR "HDF4 header mfhdf.h" libhdf4-alt-dev)
dep_require(HDF4_MFHDF_LIB "HDF4 library mfhdfalt" libhdf4-alt-dev)
dep_require(HDF4_DF_LIB "HDF4 library dfalt" libhdf4-alt-dev)
dep_imported(Deps::HDF4 "${HDF4_INCLUDE_DIR}" "${HDF4_MFHDF_LIB}" "${HDF4_DF_LIB}")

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
dep_imported(Deps::HDFEOS "${HDFEOS_INCLUDE_DIR}" "${HDFEOS_LIB}" "${GCTP_LIB}" Deps::HDF4)
