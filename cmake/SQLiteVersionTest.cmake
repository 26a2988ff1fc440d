# Configures the project against the header of an SQLite older than the code needs and expects
# the configuration to stop with the version required. Run as a test: cmake -DSOURCE_DIR=...
# -DWORK_DIR=... -DGENERATOR=... -P SQLiteVersionTest.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(WRITE "${WORK_DIR}/include/sqlite3.h" "#define SQLITE_VERSION        \"3.36.0\"\n")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DSQLite3_INCLUDE_DIR=${WORK_DIR}/include" -DTR_BENCH=OFF
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK_DIR}")
if(status EQUAL 0)
  message(FATAL_ERROR "the project configured against SQLite 3.36.0:\n${out}${err}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " err_flat "${err}")
if(NOT err_flat MATCHES "Could NOT find SQLite3: Found unsuitable version \"3\\.36\\.0\", but required is at least \"3\\.37\"")
  message(FATAL_ERROR "the configuration failed otherwise:\n${err}")
endif()
