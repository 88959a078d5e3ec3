# Builds the web interface and writes a resource list of its output.
# Inputs: UI_DIR, NPM, QRC (the resource list to write).
# `npm ci` runs only when node_modules is missing or older than package-lock.json.

set(lock ${UI_DIR}/package-lock.json)
set(installed ${UI_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${installed} OR ${lock} IS_NEWER_THAN ${installed})
  message(STATUS "ui: npm ci")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()

execute_process(COMMAND ${NPM} run build WORKING_DIRECTORY ${UI_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
if(NOT EXISTS ${UI_DIR}/dist/index.html)
  message(FATAL_ERROR "the interface build produced no dist/index.html")
endif()

file(GLOB_RECURSE files RELATIVE ${UI_DIR}/dist ${UI_DIR}/dist/*)
list(SORT files)
set(text "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/ui\">\n")
foreach(f IN LISTS files)
  string(APPEND text "  <file alias=\"${f}\">${UI_DIR}/dist/${f}</file>\n")
endforeach()
string(APPEND text "</qresource>\n</RCC>\n")
file(WRITE ${QRC}.new "${text}")
file(COPY_FILE ${QRC}.new ${QRC} ONLY_IF_DIFFERENT)
file(REMOVE ${QRC}.new)
# The list may be unchanged while the files changed: the stamp tells the resource step to rerun.
file(TOUCH ${QRC}.stamp)
