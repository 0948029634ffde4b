# The web pages: built by Vite from ui/, packed into the table that movrel_web_assets embeds, and
# tested by the npm test projects from ctest. Node and ui/node_modules come from scripts/setup.

set(MOVREL_UI_DIR ${CMAKE_SOURCE_DIR}/ui CACHE INTERNAL "")
set(MOVREL_UI_OUT ${CMAKE_BINARY_DIR}/ui/dist CACHE INTERNAL "")
set(MOVREL_WEB_GEN ${CMAKE_BINARY_DIR}/generated/web_assets CACHE INTERNAL "")

# The Node that setup chose: the project's own when the machine's is older than the pages need.
find_program(MOVREL_NODE node PATHS ${CMAKE_SOURCE_DIR}/.tools/node/bin NO_DEFAULT_PATH)
find_program(MOVREL_NODE node REQUIRED)
execute_process(COMMAND ${MOVREL_NODE} --version OUTPUT_VARIABLE _movrel_node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" _movrel_node_version "${_movrel_node_version}")
if(_movrel_node_version VERSION_LESS 20.19)
  message(FATAL_ERROR "The web pages need Node >= 20.19 (found ${_movrel_node_version} at ${MOVREL_NODE}): run scripts/setup")
endif()
if(NOT EXISTS ${MOVREL_UI_DIR}/node_modules/vite)
  message(FATAL_ERROR "ui/node_modules is missing: run scripts/setup")
endif()

# The page sources, for new files (the build's dependency file below names every file it read).
# node_modules stays outside every glob: npm and vitest write there.
set(_movrel_ui_patterns *.ts *.tsx *.css *.html *.json *.png *.svg)
list(TRANSFORM _movrel_ui_patterns PREPEND ${MOVREL_UI_DIR}/ OUTPUT_VARIABLE _movrel_ui_globs)
file(GLOB _movrel_ui_sources CONFIGURE_DEPENDS ${_movrel_ui_globs} ${CMAKE_SOURCE_DIR}/icons/*.png
     ${CMAKE_SOURCE_DIR}/src/locale/*.json)
file(GLOB _movrel_ui_dirs LIST_DIRECTORIES true ${MOVREL_UI_DIR}/*)
list(FILTER _movrel_ui_dirs EXCLUDE REGEX "/ui/(node_modules|dist|e2e)$")
foreach(dir IN LISTS _movrel_ui_dirs)
  if(IS_DIRECTORY ${dir})
    list(TRANSFORM _movrel_ui_patterns PREPEND ${dir}/ OUTPUT_VARIABLE _globs)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS ${_globs})
    list(APPEND _movrel_ui_sources ${_found})
  endif()
endforeach()
list(FILTER _movrel_ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")

# Type check, then build; the licences of what the pages bundle go to the resource folder.
# The stamp stands for the folder, whose file names change with each build.
add_custom_command(
  OUTPUT ${MOVREL_WEB_GEN}/pages.stamp
  COMMAND ${MOVREL_NODE} node_modules/typescript/bin/tsc --noEmit
  COMMAND ${CMAKE_COMMAND} -E env MOVREL_UI_OUT_DIR=${MOVREL_UI_OUT}
          MOVREL_UI_LICENSES_FILE=${CMAKE_BINARY_DIR}/resources/licenses/web-pages.txt
          MOVREL_UI_DEPFILE_TARGET=${MOVREL_WEB_GEN}/pages.stamp MOVREL_UI_DEPFILE=${MOVREL_WEB_GEN}/pages.d
          ${MOVREL_NODE} node_modules/vite/bin/vite.js build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E copy node_modules/@fontsource/inter/LICENSE
          ${CMAKE_BINARY_DIR}/resources/licenses/font-inter.txt
  COMMAND ${CMAKE_COMMAND} -E copy node_modules/@fontsource/ibm-plex-sans-arabic/LICENSE
          ${CMAKE_BINARY_DIR}/resources/licenses/font-ibm-plex-sans-arabic.txt
  COMMAND ${CMAKE_COMMAND} -E touch ${MOVREL_WEB_GEN}/pages.stamp
  WORKING_DIRECTORY ${MOVREL_UI_DIR}
  DEPENDS ${_movrel_ui_sources}
  # Every file the build read, including any outside ui/ (the glob above catches new files).
  DEPFILE ${MOVREL_WEB_GEN}/pages.d
  COMMENT "Building the web pages"
  VERBATIM)

add_custom_command(
  OUTPUT ${MOVREL_WEB_GEN}/web_assets_table.cpp ${MOVREL_WEB_GEN}/web_assets.bin
  COMMAND web-packer ${MOVREL_UI_OUT} ${MOVREL_WEB_GEN}/web_assets_table.cpp ${MOVREL_WEB_GEN}/web_assets.bin
  DEPENDS web-packer ${MOVREL_WEB_GEN}/pages.stamp
  COMMENT "Packing the web pages"
  VERBATIM)
file(MAKE_DIRECTORY ${MOVREL_WEB_GEN})

# Adds the generated table to TARGET; the object is rebuilt whenever the blob it includes changes.
function(movrel_embed_web_pages target)
  target_sources(${target} PRIVATE ${MOVREL_WEB_GEN}/web_assets_table.cpp)
  set_source_files_properties(${MOVREL_WEB_GEN}/web_assets_table.cpp PROPERTIES
    GENERATED TRUE OBJECT_DEPENDS ${MOVREL_WEB_GEN}/web_assets.bin)
endfunction()
