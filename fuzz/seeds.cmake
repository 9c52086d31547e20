# The seed corpora, written at build time by our own code (never downloaded); the fuzz targets
# start from them and the GDAL differential test runs over them.
add_executable(make_seeds ${CMAKE_CURRENT_LIST_DIR}/make_seeds.cpp)
target_link_libraries(make_seeds PRIVATE testkit)
set(FUZZ_SEED_DIR ${CMAKE_BINARY_DIR}/fuzz-seeds)
add_custom_command(OUTPUT ${FUZZ_SEED_DIR}/.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${FUZZ_SEED_DIR}
  COMMAND make_seeds ${FUZZ_SEED_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${FUZZ_SEED_DIR}/.stamp
  DEPENDS make_seeds
  COMMENT "Writing fuzz seed corpora")
add_custom_target(fuzz_seeds ALL DEPENDS ${FUZZ_SEED_DIR}/.stamp)
