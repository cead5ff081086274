# Configures the wrapper project in a fresh folder and builds the embedded
# tree's tk_modbus library; fails unless the library holds object files.
if(NOT EXISTS "${CMAKE_COMMAND}")
  message("embedding check skipped: no cmake program at '${CMAKE_COMMAND}'")
  return()
endif()

file(REMOVE_RECURSE "${WORK}")
set(configure -S "${WRAPPER}" -B "${WORK}" -G "${GENERATOR}"
    -DTK_EMBEDDED_SOURCE=${TK_SOURCE}
    # Unoptimised: the check is about the tree's CMake files, not the code.
    -DCMAKE_BUILD_TYPE=Debug
    -DCMAKE_CXX_COMPILER=${CXX})
if(MAKE_PROGRAM)
  list(APPEND configure -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" ${configure} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the wrapper project does not configure:\n${out}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target tk_modbus -j 2
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the embedded tk_modbus does not build:\n${out}")
endif()

file(READ "${WORK}/tk_modbus_file.txt" library)
if(NOT EXISTS "${library}")
  message(FATAL_ERROR "no library at ${library}")
endif()
set(members "")
if(AR)
  execute_process(COMMAND "${AR}" t "${library}" OUTPUT_VARIABLE members RESULT_VARIABLE result)
endif()
file(SIZE "${library}" size)
if(NOT members MATCHES "\\.o" OR size LESS 1000)
  message(FATAL_ERROR "the embedded tk_modbus library is empty (${size} bytes, members: '${members}')")
endif()
string(REGEX MATCHALL "[^\n]+\\.o" objects "${members}")
list(LENGTH objects count)
message(STATUS "embedded tk_modbus: ${count} object files, ${size} bytes")
