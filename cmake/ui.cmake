# The front end: built with npm and Vite into ui/dist, then embedded brotli-compressed as lumivane_assets.
#
# LUMIVANE_BUILD_UI ON: `npm ci` when node_modules is missing or the lock file changed, `npm run build` when a
# front-end source changed, then the embed tool. OFF: the tool embeds an ui/dist that is already there.

set(LUMIVANE_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(LUMIVANE_UI_DIST ${LUMIVANE_UI_DIR}/dist)
set(LUMIVANE_UI_STAMPS ${CMAKE_BINARY_DIR}/ui)
set(LUMIVANE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/embedded_assets_table.cpp)
file(MAKE_DIRECTORY ${LUMIVANE_UI_STAMPS} ${CMAKE_BINARY_DIR}/generated)

# Host tool: runs during the build, never shipped.
add_executable(embed_assets tools/embed_assets.cpp)
target_include_directories(embed_assets PRIVATE src)
target_compile_options(embed_assets PRIVATE ${LUMIVANE_WARNINGS})
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLIENC PkgConfig::OPENSSL)
lumivane_sanitizer_defaults(embed_assets)

if(LUMIVANE_BUILD_UI)
  find_program(NPM_PROGRAM npm REQUIRED)

  # npm writes node_modules/.package-lock.json on every install, so naming it as an output reinstalls when
  # node_modules is gone; the stamp reinstalls when the lock file is newer than the last install.
  add_custom_command(
    OUTPUT ${LUMIVANE_UI_STAMPS}/npm-ci.stamp ${LUMIVANE_UI_DIR}/node_modules/.package-lock.json
    COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund
    COMMAND ${CMAKE_COMMAND} -E touch ${LUMIVANE_UI_STAMPS}/npm-ci.stamp
    DEPENDS ${LUMIVANE_UI_DIR}/package.json ${LUMIVANE_UI_DIR}/package-lock.json
    WORKING_DIRECTORY ${LUMIVANE_UI_DIR}
    COMMENT "Installing the front end's packages (npm ci)"
    VERBATIM)

  file(GLOB_RECURSE LUMIVANE_UI_SOURCES CONFIGURE_DEPENDS
    ${LUMIVANE_UI_DIR}/src/*
    ${LUMIVANE_UI_DIR}/public/*
    ${LUMIVANE_UI_DIR}/locales/*)
  list(APPEND LUMIVANE_UI_SOURCES
    ${LUMIVANE_UI_DIR}/index.html
    ${LUMIVANE_UI_DIR}/package.json
    ${LUMIVANE_UI_DIR}/package-lock.json
    ${LUMIVANE_UI_DIR}/vite.config.ts
    ${LUMIVANE_UI_DIR}/tsconfig.json)

  add_custom_command(
    OUTPUT ${LUMIVANE_UI_STAMPS}/ui-build.stamp
    BYPRODUCTS ${LUMIVANE_UI_DIST}/index.html
    COMMAND ${NPM_PROGRAM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${LUMIVANE_UI_STAMPS}/ui-build.stamp
    DEPENDS ${LUMIVANE_UI_STAMPS}/npm-ci.stamp ${LUMIVANE_UI_SOURCES}
    WORKING_DIRECTORY ${LUMIVANE_UI_DIR}
    COMMENT "Building the front end (tsc, vite build)"
    VERBATIM)
  set(LUMIVANE_UI_BUILT ${LUMIVANE_UI_STAMPS}/ui-build.stamp)
else()
  if(NOT EXISTS ${LUMIVANE_UI_DIST}/index.html)
    message(FATAL_ERROR "LUMIVANE_BUILD_UI is OFF but ${LUMIVANE_UI_DIST}/index.html does not exist: build the front end "
                        "first (npm ci && npm run build in ui/) or turn LUMIVANE_BUILD_UI on")
  endif()
  file(GLOB_RECURSE LUMIVANE_UI_BUILT CONFIGURE_DEPENDS ${LUMIVANE_UI_DIST}/*)
endif()

add_custom_command(
  OUTPUT ${LUMIVANE_ASSETS_CPP}
  COMMAND embed_assets ${LUMIVANE_UI_DIST} ${LUMIVANE_ASSETS_CPP}
  DEPENDS embed_assets ${LUMIVANE_UI_BUILT}
  COMMENT "Embedding the front end"
  VERBATIM)

add_library(lumivane_assets STATIC src/app/embedded_assets.cpp ${LUMIVANE_ASSETS_CPP})
target_include_directories(lumivane_assets PUBLIC src)
target_compile_options(lumivane_assets PRIVATE ${LUMIVANE_WARNINGS})
target_link_libraries(lumivane_assets PRIVATE PkgConfig::BROTLIDEC)
