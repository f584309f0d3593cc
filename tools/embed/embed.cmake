# Compiles the built interface (web/dist) and the application configuration
# (config/*.json) into corvalunde_core, gzip-compressed. The interface is
# built first whenever its sources or its package lock change.

find_package(ZLIB REQUIRED)

option(CORVALUNDE_WEB_BUILD "Build the interface (npm ci, npm run build) when its sources change" ON)

add_executable(corvalunde_embed ${CMAKE_CURRENT_LIST_DIR}/embed_files.cpp)
target_link_libraries(corvalunde_embed PRIVATE ZLIB::ZLIB)

set(CV_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(CV_WEB_DIST ${CV_WEB_DIR}/dist)
set(CV_EMBED_DEPENDS)
if(CORVALUNDE_WEB_BUILD AND EXISTS ${CV_WEB_DIR}/package.json AND EXISTS ${CV_WEB_DIR}/package-lock.json)
  find_program(NPM_EXECUTABLE npm REQUIRED)
  set(CV_NPM_STAMP ${CMAKE_BINARY_DIR}/web/npm-ci.stamp)
  add_custom_command(OUTPUT ${CV_NPM_STAMP}
    COMMAND ${CMAKE_COMMAND} -DNPM=${NPM_EXECUTABLE} -DWEB_DIR=${CV_WEB_DIR} -DSTAMP=${CV_NPM_STAMP}
            -P ${CMAKE_CURRENT_LIST_DIR}/npm_ci.cmake
    DEPENDS ${CV_WEB_DIR}/package.json ${CV_WEB_DIR}/package-lock.json ${CMAKE_CURRENT_LIST_DIR}/npm_ci.cmake
    COMMENT "Installing the interface's packages (npm ci)"
    VERBATIM)
  file(GLOB_RECURSE CV_WEB_SOURCES CONFIGURE_DEPENDS ${CV_WEB_DIR}/src/* ${CV_WEB_DIR}/public/*)
  file(GLOB CV_WEB_TOP CONFIGURE_DEPENDS ${CV_WEB_DIR}/*.html ${CV_WEB_DIR}/*.ts ${CV_WEB_DIR}/*.js
       ${CV_WEB_DIR}/*.mjs ${CV_WEB_DIR}/tsconfig*.json)
  # Vite rewrites dist/ whole, index.html included: it stands for the build.
  add_custom_command(OUTPUT ${CV_WEB_DIST}/index.html
    COMMAND ${NPM_EXECUTABLE} run build
    WORKING_DIRECTORY ${CV_WEB_DIR}
    DEPENDS ${CV_NPM_STAMP} ${CV_WEB_SOURCES} ${CV_WEB_TOP}
    COMMENT "Building the interface (npm run build)"
    VERBATIM)
  list(APPEND CV_EMBED_DEPENDS ${CV_WEB_DIST}/index.html)
endif()

# The configuration documents, the window icon and the larger icon pictures.
file(GLOB CV_CONFIG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*.json ${CMAKE_SOURCE_DIR}/config/*.rgba
     ${CMAKE_SOURCE_DIR}/config/icons/*.png)
set(CV_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
add_custom_command(OUTPUT ${CV_EMBEDDED_CPP}
  COMMAND corvalunde_embed ${CV_EMBEDDED_CPP} ${CV_WEB_DIST} ${CV_CONFIG_FILES}
  DEPENDS corvalunde_embed ${CV_EMBED_DEPENDS} ${CV_CONFIG_FILES}
  COMMENT "Embedding the interface and the configuration"
  VERBATIM)
target_sources(corvalunde_core PRIVATE ${CV_EMBEDDED_CPP})
target_link_libraries(corvalunde_core PUBLIC ZLIB::ZLIB)
