# Runs `npm ci` in WEB_DIR unless node_modules was installed from the current
# package-lock.json already (npm writes node_modules/.package-lock.json as it
# installs), then touches STAMP.
set(marker ${WEB_DIR}/node_modules/.package-lock.json)
set(install TRUE)
if(EXISTS ${marker} AND NOT ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${marker})
  set(install FALSE)
endif()
if(install)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${WEB_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${WEB_DIR}")
  endif()
endif()
file(TOUCH ${STAMP})
